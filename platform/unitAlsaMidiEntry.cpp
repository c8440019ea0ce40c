// SPDX-License-Identifier: GPL-3.0-or-later
// The ALSA sequencer's devices through RtMidi, built as a module of their
// own (quarvel-alsa.so) that the program loads only when it first lists the
// system's devices (unitAlsaMidi.cpp): RtMidi brings JACK and its
// dependencies, which the command-line modes that play nothing never need.
#include "platform/unitAlsaMidi.h"

#include "platform/unitMidiInputGate.h"
#include "platform/unitQuietAlsa.h"

#include <RtMidi.h>
#include <alsa/asoundlib.h>
#include <unistd.h>
#include <vector>

extern "C" bool QuarvelAlsaSequencerAvailable();

namespace {

const char *const ClientName = "Quarvel";

// RtMidi prints to stderr and throws unless an error callback is installed;
// with one, a failed call just leaves the port closed, which the caller checks.
void IgnoreRtMidiError(RtMidiError::Type, const std::string &, void *) {}

template <class TMidi> std::vector<std::string> PortNames(TMidi &midi)
{
    std::vector<std::string> names;
    unsigned count = midi.getPortCount();
    for (unsigned i = 0; i < count; ++i)
        names.push_back(midi.getPortName(i));
    return names;
}

// The current number of the port listed as fullName, or -1. Falls back to the
// display name, for a port whose client was restarted since the listing.
template <class TMidi> int FindPort(TMidi &midi, const std::string &fullName)
{
    std::vector<std::string> names = PortNames(midi);
    for (size_t i = 0; i < names.size(); ++i)
        if (names[i] == fullName)
            return int(i);
    const std::string wanted = AlsaPortDisplayName(fullName);
    for (size_t i = 0; i < names.size(); ++i)
        if (AlsaPortDisplayName(names[i]) == wanted)
            return int(i);
    return -1;
}

class TAlsaOutput : public IMidiOutputDevice
{
public:
    explicit TAlsaOutput(std::unique_ptr<RtMidiOut> out) : FOut(std::move(out)) {}
    ~TAlsaOutput() override { FOut->closePort(); }

    void SendShort(uint32_t message) override
    {
        const uint8_t bytes[3] = {uint8_t(message), uint8_t(message >> 8), uint8_t(message >> 16)};
        if (bytes[0] < 0x80)
            return; // not a status byte: the sequencer cannot encode it
        int length = ShortMessageLength(bytes[0]);
        if (length > 0)
            FOut->sendMessage(bytes, size_t(length)); // no allocation for up to 32 bytes
    }

    void Reset() override
    {
        for (uint8_t channel = 0; channel < 16; ++channel) {
            const uint8_t status = uint8_t(0xB0 | channel);
            for (uint8_t controller : {uint8_t(64), uint8_t(120), uint8_t(123), uint8_t(121)}) {
                const uint8_t bytes[3] = {status, controller, 0};
                FOut->sendMessage(bytes, 3); // sustain off, sounds off, notes off, controllers reset
            }
        }
    }

private:
    std::unique_ptr<RtMidiOut> FOut;
};

class TAlsaInput : public IMidiInputDevice
{
public:
    TAlsaInput(std::unique_ptr<RtMidiIn> in, TMidiInputHandler handler)
        : FIn(std::move(in)), FHandler(std::move(handler))
    {
        FIn->setCallback(&TAlsaInput::Received, this);
        // Sysex, timing clock and active sensing are all wanted.
        FIn->ignoreTypes(false, false, false);
    }
    ~TAlsaInput() override
    {
        FGate.Stop();
        FIn->closePort(); // joins RtMidi's input thread
        FIn->cancelCallback();
    }
    bool Open(unsigned port)
    {
        FIn->openPort(port, "Quarvel Input");
        return FIn->isPortOpen();
    }
    void Start() override { FGate.Start(); }
    void Stop() override { FGate.Stop(); }

private:
    // On RtMidi's input thread; it hands over whole messages, sysex included.
    static void Received(double, std::vector<unsigned char> *message, void *context)
    {
        auto *self = static_cast<TAlsaInput *>(context);
        if (!message || message->empty())
            return;
        self->FGate.Deliver([&](uint32_t timeMs) {
            DispatchMidiMessage(self->FHandler, message->data(), message->size(), timeMs);
        });
    }

    std::unique_ptr<RtMidiIn> FIn;
    TMidiInputHandler FHandler;
    TMidiInputGate FGate;
};

template <class TMidi> std::unique_ptr<TMidi> NewClient()
{
    try {
        auto midi = std::make_unique<TMidi>(RtMidi::LINUX_ALSA, ClientName);
        midi->setErrorCallback(IgnoreRtMidiError, nullptr);
        return midi;
    } catch (const RtMidiError &) {
        return nullptr;
    }
}

class TAlsaMidiService : public IMidiService
{
public:
    TAlsaMidiService()
    {
        if (!QuarvelAlsaSequencerAvailable())
            return;
        if (auto out = NewClient<RtMidiOut>())
            FOutputs = PortNames(*out);
        if (auto in = NewClient<RtMidiIn>())
            FInputs = PortNames(*in);
    }

    int OutputCount() const override { return int(FOutputs.size()); }
    std::string OutputName(int index) const override { return DisplayName(FOutputs, index); }
    int InputCount() const override { return int(FInputs.size()); }
    std::string InputName(int index) const override { return DisplayName(FInputs, index); }

    std::unique_ptr<IMidiOutputDevice> OpenOutput(int index) override
    {
        if (index < 0 || index >= OutputCount())
            return nullptr;
        auto out = NewClient<RtMidiOut>();
        if (!out)
            return nullptr;
        int port = FindPort(*out, FOutputs[size_t(index)]);
        if (port < 0)
            return nullptr;
        out->openPort(unsigned(port), "Quarvel Output");
        if (!out->isPortOpen())
            return nullptr;
        return std::make_unique<TAlsaOutput>(std::move(out));
    }

    std::unique_ptr<IMidiInputDevice> OpenInput(int index, TMidiInputHandler handler) override
    {
        if (index < 0 || index >= InputCount())
            return nullptr;
        auto in = NewClient<RtMidiIn>();
        if (!in)
            return nullptr;
        int port = FindPort(*in, FInputs[size_t(index)]);
        if (port < 0)
            return nullptr;
        auto device = std::make_unique<TAlsaInput>(std::move(in), std::move(handler));
        if (!device->Open(unsigned(port)))
            return nullptr;
        return device;
    }

private:
    static std::string DisplayName(const std::vector<std::string> &names, int index)
    {
        return index >= 0 && index < int(names.size()) ? AlsaPortDisplayName(names[size_t(index)]) : "";
    }

    std::vector<std::string> FOutputs; // RtMidi's full names, with the numbers
    std::vector<std::string> FInputs;
};

} // namespace

extern "C" __attribute__((visibility("default"))) bool QuarvelAlsaSequencerAvailable()
{
    if (access("/dev/snd/seq", F_OK) != 0)
        return false;
    QuietAlsaLibrary();
    snd_seq_t *seq = nullptr;
    if (snd_seq_open(&seq, "default", SND_SEQ_OPEN_DUPLEX, 0) != 0)
        return false;
    snd_seq_close(seq);
    return true;
}

// The caller owns the service.
extern "C" __attribute__((visibility("default"))) IMidiService *QuarvelCreateAlsaMidiService()
{
    return new TAlsaMidiService();
}
