// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/unitAlsaMidi.h"

#include "platform/unitProgramModules.h"

#include <cctype>
#include <dlfcn.h>
#include <filesystem>
#include <unistd.h>

namespace {

// RtMidi and the ALSA library live in a module loaded on first use (see
// unitAlsaMidiEntry.cpp), so that a program that never lists the system's
// devices does not map them and their dependencies at start.
void *AlsaModule()
{
    static void *const handle = ::dlopen(ProgramModulePath("quarvel-alsa.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    return handle;
}

template <typename Function> Function *Resolve(const char *name)
{
    void *module = AlsaModule();
    return module ? reinterpret_cast<Function *>(::dlsym(module, name)) : nullptr;
}

bool SequencerDevicePresent() { return access("/dev/snd/seq", F_OK) == 0; }

// What a machine without a sequencer (or without the module) offers.
class TNoAlsaDevices : public IMidiService
{
public:
    int OutputCount() const override { return 0; }
    std::string OutputName(int) const override { return ""; }
    std::unique_ptr<IMidiOutputDevice> OpenOutput(int) override { return nullptr; }
    int InputCount() const override { return 0; }
    std::string InputName(int) const override { return ""; }
    std::unique_ptr<IMidiInputDevice> OpenInput(int, TMidiInputHandler) override { return nullptr; }
};

// The trailing " client:port" numbers RtMidi appends, or npos.
size_t NumbersStart(const std::string &name)
{
    size_t i = name.size();
    auto skipDigits = [&] {
        size_t end = i;
        while (i > 0 && std::isdigit(static_cast<unsigned char>(name[i - 1])))
            --i;
        return i < end;
    };
    if (!skipDigits() || i == 0 || name[i - 1] != ':')
        return std::string::npos;
    --i;
    if (!skipDigits() || i == 0 || name[i - 1] != ' ')
        return std::string::npos;
    return i - 1;
}

} // namespace

std::string AlsaPortDisplayName(const std::string &rtMidiName)
{
    std::string name = rtMidiName.substr(0, NumbersStart(rtMidiName));
    // Client names may contain ':' themselves, so try every split.
    for (size_t colon = name.find(':'); colon != std::string::npos; colon = name.find(':', colon + 1)) {
        std::string client = name.substr(0, colon);
        std::string port = name.substr(colon + 1);
        if (!client.empty() && port.compare(0, client.size(), client) == 0)
            return port;
    }
    return name;
}

bool AlsaSequencerAvailable()
{
    if (!SequencerDevicePresent())
        return false;
    auto *available = Resolve<bool()>("QuarvelAlsaSequencerAvailable");
    return available && available();
}

std::unique_ptr<IMidiService> CreateAlsaMidiService()
{
    if (SequencerDevicePresent())
        if (auto *create = Resolve<IMidiService *()>("QuarvelCreateAlsaMidiService"))
            if (IMidiService *service = create())
                return std::unique_ptr<IMidiService>(service);
    return std::make_unique<TNoAlsaDevices>();
}
