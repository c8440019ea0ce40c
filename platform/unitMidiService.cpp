// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/unitMidiService.h"

#include "platform/unitAlsaMidi.h"
#include "platform/unitJackMidi.h"
#include "platform/unitSoftSynth.h"
#include "platform/unitVirtualMidi.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

int ShortMessageLength(uint8_t status)
{
    if (status < 0x80)
        return 3;
    // The mask drops the channel and bit 4, so C0 to DF all give C0: C5 and D2 yield 2, while E0
    // stays E0 and yields 3.
    if (status < 0xF0)
        return (status & 0xE0) == 0xC0 ? 2 : 3; // program change and channel pressure have one data byte
    switch (status) {
    case 0xF0: // system exclusive start and end
    case 0xF7: return 0;
    case 0xF1: // time code quarter frame
    case 0xF3: return 2; // song select
    case 0xF2: return 3; // song position
    // The remaining system statuses, such as clock (F8), stand alone without data bytes.
    default: return 1;
    }
}

void DispatchMidiMessage(const TMidiInputHandler &handler, const uint8_t *data, size_t length, uint32_t timeMs)
{
    if (length == 0)
        return;
    if (data[0] == 0xF0) {
        if (handler.OnSysex)
            handler.OnSysex(data, length, timeMs);
        // Returns even when OnSysex is empty, so that the start of a system-exclusive message is
        // never packed as a short one.
        return;
    }
    // The first byte lands lowest, as in PackShortMessage: 90 3C 64 becomes 0x643C90. A shorter
    // message leaves the upper bytes 0, and bytes past the third are ignored.
    uint32_t packed = 0;
    for (size_t i = 0; i < length && i < 3; ++i)
        packed |= uint32_t(data[i]) << (8 * i);
    if (handler.OnShort)
        handler.OnShort(packed, timeMs);
}

namespace {
// One value per thread, so no lock is needed. It stays in force until the same thread sets it
// again; a sender must put back 0 to return to "now".
thread_local int64_t tlsSendDueUs = 0;
} // namespace

void SetMidiSendDueUs(int64_t dueUs) { tlsSendDueUs = dueUs; }
int64_t MidiSendDueUs() { return tlsSendDueUs; }

namespace {
struct TDeviceStateHandler
{
    std::mutex Guard;
    std::function<void()> Handler;
};

TDeviceStateHandler &DeviceStateHandler()
{
    // Never destroyed: a backend's thread may still report while statics go.
    static TDeviceStateHandler *const handler = new TDeviceStateHandler;
    return *handler;
}
} // namespace

void SetMidiDeviceStateHandler(std::function<void()> handler)
{
    TDeviceStateHandler &state = DeviceStateHandler();
    // The same lock is held during a call of the handler, so once this returns the old handler is
    // neither running nor called again, and what it captured may go.
    std::lock_guard lock(state.Guard);
    state.Handler = std::move(handler);
}

void NotifyMidiDeviceState()
{
    TDeviceStateHandler &state = DeviceStateHandler();
    // Held while the handler runs. The mutex is not recursive, so a handler must not call
    // SetMidiDeviceStateHandler or this function itself.
    std::lock_guard lock(state.Guard);
    if (state.Handler)
        state.Handler();
}

int FindOutputDevice(const IMidiService &service, const std::string &name)
{
    for (int i = 0; i < service.OutputCount(); ++i)
        if (service.OutputName(i) == name)
            return i;
    return -1;
}

int FindInputDevice(const IMidiService &service, const std::string &name)
{
    for (int i = 0; i < service.InputCount(); ++i)
        if (service.InputName(i) == name)
            return i;
    return -1;
}

namespace {

// Several services shown as one: their devices numbered one after another.
class TCombinedMidiService : public IMidiService
{
public:
    explicit TCombinedMidiService(std::vector<std::unique_ptr<IMidiService>> parts) : FParts(std::move(parts)) {}

    int OutputCount() const override
    {
        int count = 0;
        for (const auto &part : FParts)
            count += part->OutputCount();
        return count;
    }
    std::string OutputName(int index) const override
    {
        // FindOutput rewrites this method's own copy of index, so the call below passes the part's
        // number, not the combined one.
        IMidiService *part = FindOutput(index);
        return part ? part->OutputName(index) : "";
    }
    std::unique_ptr<IMidiOutputDevice> OpenOutput(int index) override
    {
        IMidiService *part = FindOutput(index);
        return part ? part->OpenOutput(index) : nullptr;
    }

    int InputCount() const override
    {
        int count = 0;
        for (const auto &part : FParts)
            count += part->InputCount();
        return count;
    }
    std::string InputName(int index) const override
    {
        IMidiService *part = FindInput(index);
        return part ? part->InputName(index) : "";
    }
    std::unique_ptr<IMidiInputDevice> OpenInput(int index, TMidiInputHandler handler) override
    {
        IMidiService *part = FindInput(index);
        return part ? part->OpenInput(index, std::move(handler)) : nullptr;
    }

private:
    // The part holding device index; index becomes the number within that part.
    IMidiService *FindOutput(int &index) const
    {
        // A negative number would pass the test against the first part's count and reach that
        // part, so it is refused here.
        if (index < 0)
            return nullptr;
        for (const auto &part : FParts) {
            if (index < part->OutputCount())
                return part.get();
            // With parts of 1, 3 and 2 outputs, index 4 becomes 3, then 0, and so names the first
            // output of the third part. A part without devices takes no numbers.
            index -= part->OutputCount();
        }
        return nullptr;
    }
    IMidiService *FindInput(int &index) const
    {
        if (index < 0)
            return nullptr;
        // The same walk over the input counts; a part's inputs and outputs are numbered
        // independently of each other.
        for (const auto &part : FParts) {
            if (index < part->InputCount())
                return part.get();
            index -= part->InputCount();
        }
        return nullptr;
    }

    std::vector<std::unique_ptr<IMidiService>> FParts;
};

std::unique_ptr<IMidiService> &CurrentService()
{
    // Built at the first call, so it does not depend on the order in which statics of other files
    // are set up. It holds nullptr until a service is installed.
    static std::unique_ptr<IMidiService> service;
    return service;
}

} // namespace

std::unique_ptr<IMidiService> CreateSystemMidiService()
{
    std::vector<std::unique_ptr<IMidiService>> parts;
    // The order of these calls decides the device numbers, and which device wins when two share a
    // name, since the lookups by name stop at the first match.
    parts.push_back(CreateSoftSynthService());
    parts.push_back(CreateAlsaMidiService());
    parts.push_back(CreateJackMidiService());
    return std::make_unique<TCombinedMidiService>(std::move(parts));
}

std::unique_ptr<IMidiService> CreateMidiServiceFromEnvironment()
{
    const char *kind = std::getenv("QUARVEL_MIDI");
    // The match is exact: with the variable unset, or set to anything else, even "Virtual", the
    // system's devices are used.
    if (kind && std::strcmp(kind, "virtual") == 0)
        return std::make_unique<TVirtualMidiService>();
    return CreateSystemMidiService();
}

IMidiService &MidiService()
{
    auto &service = CurrentService();
    if (!service)
        service = CreateMidiServiceFromEnvironment();
    return *service;
}

void SetMidiService(std::unique_ptr<IMidiService> service)
{
    // The previous service is destroyed here, so a reference obtained earlier from MidiService
    // must not be used afterwards.
    CurrentService() = std::move(service);
}
