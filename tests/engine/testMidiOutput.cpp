// SPDX-License-Identifier: GPL-3.0-or-later
// Logical output ports and the devices they share, checked against what the
// virtual outputs receive, message by message.
#include "engine/cmpMidiOutput.h"

#include "engine/cmpInstrument.h"
#include "outputFixtures.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

// Both data bytes are given even for messages that use one, because the log lines compared here
// show three bytes for every message, as in "C5 05 00".
struct TMsg
{
    uint8_t Status, Data1, Data2;
};

// Sends in list order through SendShort, so the port's filtering, note counting and controller
// memory take part just as they do for single messages.
void SendAll(TMidiOutputPort &port, const std::vector<TMsg> &messages)
{
    for (const TMsg &m : messages)
        port.SendShort(m.Status, m.Data1, m.Data2);
}

// Gives the log to expect when the port passes messages on unchanged. It applies no filter, so it
// fits only lists in which each message is well formed.
TLines Lines(const std::vector<TMsg> &messages)
{
    TLines lines;
    for (const TMsg &m : messages)
        lines.push_back(Hex(m.Status, m.Data1, m.Data2));
    return lines;
}

// A port that records the notifications its device sends it.
class TListeningPort : public TMidiOutputPort
{
public:
    // Keeps just the kind of notification, in order of arrival, and drops the two parameters. The
    // base class version isn't called.
    void DeviceMessage(TOutputNotification message, intptr_t, intptr_t) override { Heard.push_back(message); }
    std::vector<TOutputNotification> Heard;
};

// The caller owns the result. SetPortInstrument takes a bare pointer and PortInstruments hands the
// same one back, so the instrument has to outlive its registration.
std::unique_ptr<TInstrument> MakeInstrument(const TBankChangeRec &rec)
{
    auto instrument = std::make_unique<TInstrument>();
    instrument->SetBankChangeRec(rec);
    return instrument;
}

// Twelve output devices: 0..3 are the virtual outputs, 4..11 reach them again
// (device n records on virtual output n % 4), so devices 8 and above exist.
class TWideMidiService : public TVirtualMidiService
{
public:
    TWideMidiService() : TVirtualMidiService(std::string()) {}
    int OutputCount() const override { return 12; }
    std::unique_ptr<IMidiOutputDevice> OpenOutput(int index) override
    {
        // The range is checked before the remainder is taken: 12 % 4 is 0 and would otherwise open
        // output 0 instead of failing.
        return index >= 0 && index < 12 ? TVirtualMidiService::OpenOutput(index % OutputDevices) : nullptr;
    }
};

} // namespace

using MidiOutputPort = VirtualOutputTest;

// Constructing a port touches no device. The device is opened by SetActive(true), which is why
// Device() is still null and the device list is empty here.
TEST_F(MidiOutputPort, StartsInactiveOnDeviceZeroAndOpensNothing)
{
    TMidiOutputPort port;
    EXPECT_EQ(port.PortId(), 0);
    EXPECT_FALSE(port.Active());
    EXPECT_EQ(port.Device(), nullptr);
    EXPECT_EQ(port.SysexLatency(), 50);
    EXPECT_EQ(Midi->OpenOutputCount(0), 0);
    EXPECT_EQ(PhysicalPortSlots(), 0);
}

// An inactive port swallows each kind of call without opening its device on demand.
TEST_F(MidiOutputPort, InactivePortSendsNothingAndOpensNothing)
{
    TMidiOutputPort port;
    port.SetPortId(1);
    port.SendShort(0x90, 60, 100);
    port.NoteOn(0, 60, 100);
    port.SetPatch(0, 5, 0);
    port.ResetControllers();
    port.AllNotesOff();
    // The note-ons above weren't counted either. If they were, a later AllNotesOff on the
    // activated port would send note-offs for notes the device never got.
    EXPECT_EQ(port.NoteCounts(0, 60), 0);
    for (int output = 0; output < TVirtualMidiService::OutputDevices; ++output) {
        EXPECT_EQ(Midi->OpenOutputCount(output), 0);
        EXPECT_TRUE(Log(output).empty());
    }
}

// The remembered state is what the device is assumed to hold when opened. Resets and patch changes
// are compared with it, so a change to a default also changes which messages later go out.
TEST_F(MidiOutputPort, FreshDeviceHoldsTheDefaults)
{
    TMidiOutputPort port;
    port.SetActive(true);
    const TPhysicalOutputPort *device = port.Device();
    ASSERT_NE(device, nullptr);
    for (int channel = 0; channel < MidiChannels; ++channel) {
        EXPECT_EQ(device->Banks(channel), 127);
        EXPECT_EQ(device->Programs(channel), 0);
        for (int controller = 0; controller < MidiControllers; ++controller) {
            // Volume 90, pan 64, expression 127 and reverb 40; the other controllers start at 0.
            const int expected = controller == 7 ? 90 : controller == 10 ? 64 : controller == 11 ? 127
                               : controller == 91 ? 40 : 0;
            EXPECT_EQ(device->Controllers(channel, controller), expected) << channel << "/" << controller;
        }
    }
    // Opening sends nothing, and a reset of untouched controllers sends nothing.
    port.ResetControllers();
    EXPECT_TRUE(Log(0).empty());
}

// Note counts belong to the port, while controllers belong to the shared device. This decides what
// each port puts back when it leaves.
TEST_F(MidiOutputPort, PortsOnOneDeviceShareItUntilTheLastLeaves)
{
    TMidiOutputPort first, second;
    first.SetPortId(1);
    second.SetPortId(1);
    first.SetActive(true);
    second.SetActive(true);

    EXPECT_EQ(Midi->OpenOutputCount(1), 1);
    EXPECT_EQ(first.Device(), second.Device());
    EXPECT_EQ(PhysicalPortSlots(), 1);
    EXPECT_EQ(PhysicalPorts(0), first.Device());
    // Slot is the port's place in its device's port list, not the device's place in the list of
    // open devices, which is ListIndex.
    EXPECT_EQ(first.Slot(), 0);
    EXPECT_EQ(second.Slot(), 1);

    SendAll(first, {{0x90, 60, 100}, {0xB0, 7, 100}});
    SendAll(second, {{0x91, 64, 90}});
    EXPECT_EQ(Log(1), (TLines{"90 3C 64", "B0 07 64", "91 40 5A"}));
    Midi->Clear(1);

    // The second port silences only its own note, but the controllers of the
    // whole device go back to their defaults.
    second.SetActive(false);
    // Key 64 is 0x40 and the default volume 90 is 0x5A. The volume was set through the first port,
    // yet the second port's leaving resets it.
    EXPECT_EQ(Log(1), (TLines{"81 40 00", "B0 07 5A"}));
    EXPECT_EQ(Midi->OpenOutputCount(1), 1);
    // The first port's note is still sounding and still counted, so that port can end it later.
    EXPECT_EQ(first.NoteCounts(0, 60), 1);
    EXPECT_EQ(first.Device()->AttachedPorts(), 1);
    Midi->Clear(1);

    // The last one closes the device, resetting it.
    first.SetActive(false);
    // No controller message appears, because the volume already went back to 90 when the second
    // port left.
    EXPECT_EQ(Log(1), (TLines{"80 3C 00", "RESET"}));
    EXPECT_EQ(Midi->OpenOutputCount(1), 0);
    EXPECT_EQ(PhysicalPortSlots(), 0);
}

// An open device keeps its index while others close. Closing device 0 therefore leaves a null
// entry at 0 rather than moving device 1 down, and code that walks PhysicalPorts must expect null.
TEST_F(MidiOutputPort, DeviceSlotsAreKeptUntilEveryDeviceIsClosed)
{
    TMidiOutputPort a, b, c;
    a.SetPortId(0);
    b.SetPortId(1);
    c.SetPortId(2);
    a.SetActive(true);
    b.SetActive(true);
    EXPECT_EQ(a.Device()->ListIndex(), 0);
    EXPECT_EQ(b.Device()->ListIndex(), 1);

    a.SetActive(false);
    EXPECT_EQ(PhysicalPortSlots(), 2);
    EXPECT_EQ(PhysicalPorts(0), nullptr);
    EXPECT_EQ(PhysicalPorts(1), b.Device());

    // A newly opened device goes after the empty slot, not into it.
    c.SetActive(true);
    EXPECT_EQ(c.Device()->ListIndex(), 2);

    b.SetActive(false);
    c.SetActive(false);
    EXPECT_EQ(PhysicalPortSlots(), 0);

    // With the list empty, numbering starts again.
    a.SetActive(true);
    EXPECT_EQ(a.Device()->ListIndex(), 0);
    a.SetActive(false);
}

// Port slots are reused, unlike device slots: b leaves a gap at 1, d fills it, and the list stays
// three long.
TEST_F(MidiOutputPort, AttachingTakesTheFirstEmptyPortSlot)
{
    TMidiOutputPort a, b, c, d;
    for (TMidiOutputPort *port : {&a, &b, &c})
        port->SetActive(true);
    b.SetActive(false);
    EXPECT_EQ(a.Device()->Ports(1), nullptr);

    d.SetActive(true);
    EXPECT_EQ(d.Slot(), 1);
    EXPECT_EQ(a.Device()->Ports(1), &d);
    EXPECT_EQ(a.Device()->PortSlots(), 3);
    EXPECT_EQ(a.Device()->AttachedPorts(), 3);
    for (TMidiOutputPort *port : {&a, &c, &d})
        port->SetActive(false);
}

// The device notifies the port in its slot 0 and no other, so which port hears an event depends on
// the order of attaching and leaving.
TEST_F(MidiOutputPort, OpenAndCloseAreReportedToTheFirstSlot)
{
    TListeningPort first, second;
    first.SetActive(true);
    second.SetActive(true);
    EXPECT_EQ(first.Heard, std::vector<TOutputNotification>{TOutputNotification::Open});
    EXPECT_TRUE(second.Heard.empty());

    first.SetActive(false);
    // The first port hears no Close, since the second still holds the device open.
    EXPECT_EQ(first.Heard.size(), 1u);

    // The port that closes the device moves into slot 0 to hear the close.
    second.SetActive(false);
    EXPECT_EQ(second.Slot(), 0);
    EXPECT_EQ(second.Heard, std::vector<TOutputNotification>{TOutputNotification::Close});
}

// One row of the table: what is sent, and the note-offs that must remain to be sent afterwards.
struct TNoteCase
{
    const char *Name;
    std::vector<TMsg> Sent;
    TLines NoteOffs; // what AllNotesOff sends afterwards
};

// The port keeps a count for each channel and key rather than an on/off flag. Two note-ons for key
// 60 give a count of 2 and so two note-offs, and a note-off lowers the count but stops at 0.
// AllNotesOff walks channels first, then keys: notes started as 93 40, 90 45, 90 3C, 9F 00 end as
// 80 3C, 80 45, 83 40, 8F 00.
TEST_F(MidiOutputPort, AllNotesOffEndsExactlyTheNotesStillCounted)
{
    const TNoteCase cases[] = {
        {"a key struck twice gets two note-offs", {{0x90, 60, 100}, {0x90, 60, 80}}, {"80 3C 00", "80 3C 00"}},
        {"a note-on with velocity 0 ends the note", {{0x90, 60, 100}, {0x90, 60, 0}}, {}},
        {"a note-off ends one of two", {{0x90, 60, 100}, {0x90, 60, 100}, {0x80, 60, 64}}, {"80 3C 00"}},
        {"a note-off without a note-on does not count below 0", {{0x80, 60, 0}, {0x90, 60, 100}}, {"80 3C 00"}},
        {"channel by channel, key by key",
         {{0x93, 64, 100}, {0x90, 69, 100}, {0x90, 60, 100}, {0x9F, 0, 1}},
         {"80 3C 00", "80 45 00", "83 40 00", "8F 00 00"}},
        {"other channel messages start nothing", {{0xA0, 60, 10}, {0xD0, 32, 0}, {0xE0, 0, 64}}, {}},
    };
    for (const TNoteCase &c : cases) {
        SCOPED_TRACE(c.Name);
        Midi->ClearAll();
        TMidiOutputPort port;
        port.SetSysexLatency(0);
        port.SetActive(true);
        SendAll(port, c.Sent);
        // Counting doesn't filter: even a note-off for a key that isn't sounding goes to the
        // device.
        EXPECT_EQ(Log(0), Lines(c.Sent));
        Midi->Clear(0);

        port.AllNotesOff();
        EXPECT_EQ(Log(0), c.NoteOffs);
        Midi->Clear(0);
        port.AllNotesOff();
        EXPECT_TRUE(Log(0).empty()) << "counts must be 0 after the first AllNotesOff";
    }
}

// An empty Received means the message must be dropped whole, not repaired.
struct TFilterCase
{
    const char *Name;
    TMsg Sent;
    TLines Received;
};

// A data byte above 127 rejects the message only if its status uses that byte. For a program
// change or channel pressure the second byte is unused, so 0x99 doesn't block the message and
// arrives as 00.
TEST_F(MidiOutputPort, OnlyWellFormedChannelMessagesReachTheDevice)
{
    const TFilterCase cases[] = {
        {"system exclusive", {0xF0, 0x7E, 0x7F}, {}},
        {"meta event", {0xFF, 0x51, 3}, {}},
        {"timing clock", {0xF8, 0, 0}, {}},
        {"a data byte in place of a status", {0x3C, 0x64, 0}, {}},
        {"note number above 127", {0x90, 0x80, 0x40}, {}},
        {"velocity above 127", {0x90, 0x3C, 0xC0}, {}},
        {"controller value above 127", {0xB0, 7, 0x80}, {}},
        {"program change carries one data byte", {0xC5, 5, 0x99}, {"C5 05 00"}},
        {"channel pressure carries one data byte", {0xD2, 0x40, 0xFF}, {"D2 40 00"}},
        {"pitch bend carries two", {0xE1, 0x7F, 0x7F}, {"E1 7F 7F"}},
        {"polyphonic pressure carries two", {0xAE, 0x3C, 0x20}, {"AE 3C 20"}},
    };
    // One port serves all the rows, so a rejected message that was wrongly counted or remembered
    // would show in the check after the loop.
    TMidiOutputPort port;
    port.SetActive(true);
    for (const TFilterCase &c : cases) {
        SCOPED_TRACE(c.Name);
        Midi->Clear(0);
        port.SendShort(c.Sent.Status, c.Sent.Data1, c.Sent.Data2);
        EXPECT_EQ(Log(0), c.Received);
    }
    // Nothing malformed was counted or remembered.
    Midi->Clear(0);
    port.AllNotesOff();
    port.ResetControllers();
    EXPECT_TRUE(Log(0).empty());
    port.SetActive(false);
}

// The channel is added to the status and the velocity is passed through, so key 127 released with
// 64 on channel 15 gives "8F 7F 40". Arguments are checked before the message is built: 0x90 + 16
// is 0xA0, which would be a valid polyphonic pressure message and pass a later check.
TEST_F(MidiOutputPort, NoteOnAndNoteOffBuildChannelMessages)
{
    TMidiOutputPort port;
    port.SetActive(true);
    port.NoteOn(2, 60, 100);
    port.NoteOff(2, 60, 0);
    port.NoteOn(15, 127, 127);
    port.NoteOff(15, 127, 64);
    port.NoteOn(16, 60, 100);  // no channel 16
    port.NoteOn(0, 128, 100);  // no key 128
    port.NoteOff(-1, 60, 0);
    EXPECT_EQ(Log(0), (TLines{"92 3C 64", "82 3C 00", "9F 7F 7F", "8F 7F 40"}));
    EXPECT_EQ(port.NoteCounts(2, 60), 0);
    port.SetActive(false);
}

TEST_F(MidiOutputPort, ControllerResetSendsOnlyWhatDiffersFromTheDefaults)
{
    TMidiOutputPort port;
    port.SetActive(true);
    SendAll(port, {{0xB2, 7, 100}, {0xB0, 1, 5}, {0xB0, 10, 64}, {0xB5, 91, 40}, {0xBF, 127, 1}});
    EXPECT_EQ(port.Device()->Controllers(2, 7), 100);
    EXPECT_EQ(port.Device()->Controllers(15, 127), 1);
    Midi->Clear(0);

    // Pan 64 and reverb 40 are their defaults already and are not sent.
    port.ResetControllers();
    // The order is by channel, then by controller, not the order in which they were changed: B2
    // was sent first but B0 is reset first.
    EXPECT_EQ(Log(0), (TLines{"B0 01 00", "B2 07 5A", "BF 7F 00"}));
    // The reset updates the device's memory as well, which is why the second reset has nothing to
    // send.
    EXPECT_EQ(port.Device()->Controllers(2, 7), 90);
    Midi->Clear(0);
    port.ResetControllers();
    EXPECT_TRUE(Log(0).empty());
    port.SetActive(false);
}

// A note-off alone doesn't end a note while the sustain pedal is down, so the pedal must be
// released along with the notes. Closing the device comes last, after the controllers are back.
TEST_F(MidiOutputPort, DeactivationSilencesReleasesSustainAndResetsControllers)
{
    TMidiOutputPort port;
    port.SetPortId(3);
    port.SetActive(true);
    SendAll(port, {{0xB3, 64, 127}, {0x93, 60, 100}, {0xB3, 7, 100}});
    Midi->Clear(3);

    port.SetActive(false);
    // The sustain pedal goes up with the note-offs, so the reset has no
    // controller 64 left to send.
    EXPECT_EQ(Log(3), (TLines{"83 3C 00", "B3 40 00", "B3 07 5A", "RESET"}));
    EXPECT_FALSE(port.Active());
}

// The other port has no notes and never sent a pedal message. AllNotesOff finds the pedal in the
// device's shared memory, where any value other than 0, here 100, has to be put back.
TEST_F(MidiOutputPort, SustainHeldThroughAnotherPortIsReleasedToo)
{
    TMidiOutputPort pedal, other;
    pedal.SetActive(true);
    other.SetActive(true);
    pedal.SendShort(0xB4, 64, 100);
    Midi->Clear(0);

    other.AllNotesOff();
    EXPECT_EQ(Log(0), (TLines{"B4 40 00"}));
    EXPECT_EQ(pedal.Device()->Controllers(4, 64), 0);
    pedal.SetActive(false);
    other.SetActive(false);
}

// A program change sent as a raw message updates the same memory SetPatch compares against, so
// mixing the two ways causes no repeated program change.
TEST_F(MidiOutputPort, ProgramChangesSentAreRemembered)
{
    TMidiOutputPort port;
    port.SetActive(true);
    port.SendShort(0xC3, 7, 0);
    EXPECT_EQ(port.Device()->Programs(3), 7);
    Midi->Clear(0);

    port.SetPatch(0, 7, 3); // no instrument: the bank is ignored, the program is already 7
    EXPECT_TRUE(Log(0).empty());
    port.SetPatch(0, 8, 3);
    EXPECT_EQ(Log(0), (TLines{"C3 08 00"}));
    port.SetActive(false);
}

// The calls of a case run in order on one port, so the expected messages of each depend on the
// bank and program the earlier ones left behind.
struct TPatchCall
{
    int Bank, Patch, Channel;
    TLines Sent;
    int BankAfter; // the device's remembered bank on the channel afterwards
};

// In Rec the first number is the mode: 1 selects banks by a controller, whose number follows; 2
// selects them by program change, with the programs for banks 0 to 7 following; other values send
// no bank message.
struct TPatchCase
{
    const char *Name;
    bool HasInstrument;
    TBankChangeRec Rec;
    std::vector<TPatchCall> Calls;
};

// A new bank sends the bank message, if the mode has one, and then the program, even an unchanged
// one. After bank 3, program 5 on channel 2, asking for bank 4, program 5 sends "B2 20 04" and "C2
// 05 00". With the bank unchanged, the program goes out only if it differs. In program-change mode
// bank 2 selects program 102, which is 0x66. With an instrument the bank is remembered even when
// no bank message exists for it, so repeating the call sends nothing.
TEST_F(MidiOutputPort, SetPatchSendsWhatDiffersByTheBankSelectionMode)
{
    const TPatchCase cases[] = {
        {"controller mode, controller 0", true, {1, 0},
         {{0, 5, 0, {"B0 00 00", "C0 05 00"}, 0}, {0, 5, 0, {}, 0}, {0, 6, 0, {"C0 06 00"}, 0}}},
        {"controller mode, controller 32, a new bank repeats the program", true, {1, 32},
         {{3, 5, 2, {"B2 20 03", "C2 05 00"}, 3}, {4, 5, 2, {"B2 20 04", "C2 05 00"}, 4}}},
        {"program-change mode selects banks 0 to 7 by program", true, {2, 100, 101, 102, 103, 104, 105, 106, 107},
         {{2, 5, 1, {"C1 66 00", "C1 05 00"}, 2},
          {0, 5, 1, {"C1 64 00", "C1 05 00"}, 0},
          {7, 9, 1, {"C1 6B 00", "C1 09 00"}, 7}}},
        {"program-change mode, bank 9 has no bank message", true, {2, 100, 101, 102, 103, 104, 105, 106, 107},
         {{9, 5, 0, {"C0 05 00"}, 9}, {9, 5, 0, {}, 9}}},
        {"mode none remembers the bank but sends none", true, {0, 0},
         {{3, 5, 0, {"C0 05 00"}, 3}, {3, 5, 0, {}, 3}, {4, 5, 0, {"C0 05 00"}, 4}}},
        {"an unknown mode is treated as none", true, {7, 0}, {{3, 0, 0, {"C0 00 00"}, 3}}},
        {"without an instrument the bank is neither sent nor remembered", false, {},
         {{3, 5, 0, {"C0 05 00"}, 127}, {3, 5, 0, {}, 127}, {4, 6, 0, {"C0 06 00"}, 127}}},
        {"bank 127 on a fresh device needs no bank change", true, {1, 0},
         {{127, 0, 0, {}, 127}, {127, 1, 0, {"C0 01 00"}, 127}}},
        {"a bank controller above 127 is left out", true, {1, 200}, {{3, 5, 0, {"C0 05 00"}, 3}}},
        {"arguments out of range send nothing", true, {1, 0},
         {{0, 5, 16, {}, 127}, {0, 128, 0, {}, 127}, {128, 5, 0, {}, 127}, {-1, 5, 0, {}, 127}}},
    };
    for (const TPatchCase &c : cases) {
        SCOPED_TRACE(c.Name);
        std::unique_ptr<TInstrument> instrument = MakeInstrument(c.Rec);
        SetPortInstrument(2, c.HasInstrument ? instrument.get() : nullptr);
        Midi->ClearAll();
        TMidiOutputPort port;
        port.SetSysexLatency(0);
        port.SetPortId(2);
        port.SetActive(true);
        for (const TPatchCall &call : c.Calls) {
            SCOPED_TRACE(testing::Message() << "SetPatch(" << call.Bank << ", " << call.Patch << ", " << call.Channel
                                            << ")");
            Midi->Clear(2);
            port.SetPatch(call.Bank, call.Patch, call.Channel);
            EXPECT_EQ(Log(2), call.Sent);
            // Channel 16 has no remembered bank to read, so the rejected call is checked on
            // channel 0, which must still hold 127.
            const int channel = call.Channel >= 0 && call.Channel < 16 ? call.Channel : 0;
            EXPECT_EQ(port.Device()->Banks(channel), call.BankAfter);
        }
        // Bank and program messages leave the controller memory alone, so
        // there is nothing for a reset to put back.
        Midi->Clear(2);
        port.ResetControllers();
        EXPECT_TRUE(Log(2).empty());
        port.SetActive(false);
        // The registration is taken back before the instrument is destroyed at the end of this
        // pass; otherwise the table would keep a dangling pointer.
        SetPortInstrument(2, nullptr);
    }
}

// Instruments are held for devices 0 to 7 only, so device 8 behaves like one without an
// instrument: the bank is neither sent nor remembered, and only the program goes out.
TEST_F(MidiOutputPort, DevicesFromEightUpNeverSendBankChanges)
{
    InstallService(std::make_unique<TWideMidiService>());
    std::unique_ptr<TInstrument> instrument = MakeInstrument({1, 0});
    SetPortInstrument(0, instrument.get());
    SetPortInstrument(8, instrument.get());
    EXPECT_EQ(PortInstruments(0), instrument.get());
    EXPECT_EQ(PortInstruments(8), nullptr);

    TMidiOutputPort low, high;
    low.SetPortId(0);
    high.SetPortId(8); // records on virtual output 0 as well
    low.SetActive(true);
    high.SetActive(true);
    // Two devices that record on one virtual output still have separate memories. That is why the
    // second SetPatch sends program 5 again although the log already shows it.
    EXPECT_NE(low.Device(), high.Device());

    low.SetPatch(3, 5, 0);
    high.SetPatch(3, 5, 0);
    EXPECT_EQ(Log(0), (TLines{"B0 00 03", "C0 05 00", "C0 05 00"}));
    EXPECT_EQ(high.Device()->Banks(0), 127);
    low.SetActive(false);
    high.SetActive(false);
}

// Numbers outside 0 to 7 are ignored when setting and give null when reading, so callers needn't
// check the range first.
TEST_F(MidiOutputPort, InstrumentsAreHeldForDevicesZeroToSeven)
{
    TInstrument instrument;
    for (int device : {-1, 0, 7, 8, 100}) {
        SetPortInstrument(device, &instrument);
        EXPECT_EQ(PortInstruments(device), device >= 0 && device <= 7 ? &instrument : nullptr) << device;
    }
    SetPortInstrument(7, nullptr);
    EXPECT_EQ(PortInstruments(7), nullptr);
}

// A move works as a deactivation on the old device followed by an activation on the new one. The
// port was alone on device 1, so that device is closed and reset too.
TEST_F(MidiOutputPort, MovingAnActivePortSilencesItOnTheOldDevice)
{
    TMidiOutputPort port;
    port.SetPortId(1);
    port.SetActive(true);
    SendAll(port, {{0x90, 60, 100}, {0xB0, 7, 100}});
    Midi->ClearAll();

    port.SetPortId(1); // the same number changes nothing
    EXPECT_TRUE(Log(1).empty());

    port.SetPortId(2);
    EXPECT_EQ(Log(1), (TLines{"80 3C 00", "B0 07 5A", "RESET"}));
    EXPECT_EQ(Midi->OpenOutputCount(1), 0);
    EXPECT_EQ(Midi->OpenOutputCount(2), 1);
    EXPECT_TRUE(port.Active());
    EXPECT_EQ(port.Device()->DeviceId(), 2);
    // Nothing is carried over: neither the held note nor the volume of 100 is sent again on the
    // new device.
    EXPECT_TRUE(Log(2).empty());

    // An inactive port only takes the number.
    port.SetActive(false);
    port.SetPortId(3);
    EXPECT_FALSE(port.Active());
    EXPECT_EQ(Midi->OpenOutputCount(3), 0);
}

struct TFailCase
{
    const char *Name;
    int PortId;
    int FailingOutput; // -1: none made to fail
};

// After a failure the device list must be empty again, not left with a slot for a device that
// never opened.
TEST_F(MidiOutputPort, ADeviceThatWillNotOpenLeavesNothingBehind)
{
    const TFailCase cases[] = {
        {"a device in use", 2, 2},
        {"a device number past the last device", 9, -1},
        {"a negative device number", -1, -1},
    };
    for (const TFailCase &c : cases) {
        SCOPED_TRACE(c.Name);
        if (c.FailingOutput >= 0)
            Midi->SetOutputFails(c.FailingOutput, true);
        TMidiOutputPort port;
        // Taking a bad number doesn't fail on an inactive port, since no device is opened until
        // activation.
        port.SetPortId(c.PortId);
        // Caught by hand rather than with EXPECT_THROW so that the message text can be checked as
        // well.
        try {
            port.SetActive(true);
            ADD_FAILURE() << "no exception";
        } catch (const EMidiOutputPort &e) {
            EXPECT_STREQ(e.what(), "Unable to open port");
        }
        EXPECT_FALSE(port.Active());
        EXPECT_EQ(PhysicalPortSlots(), 0);
        for (int output = 0; output < TVirtualMidiService::OutputDevices; ++output)
            EXPECT_EQ(Midi->OpenOutputCount(output), 0);
        if (c.FailingOutput >= 0)
            Midi->SetOutputFails(c.FailingOutput, false);
    }
}

TEST_F(MidiOutputPort, AFailedOpenBesideAnOpenDeviceEmptiesItsSlot)
{
    TMidiOutputPort open, failing;
    open.SetActive(true);
    Midi->SetOutputFails(1, true);
    failing.SetPortId(1);
    EXPECT_THROW(failing.SetActive(true), EMidiOutputPort);
    // The failed device's slot stays as a null entry because device 0 is still open; the list
    // shrinks to nothing only when no open device is left.
    EXPECT_EQ(PhysicalPortSlots(), 2);
    EXPECT_EQ(PhysicalPorts(1), nullptr);
    EXPECT_EQ(open.Device()->AttachedPorts(), 1);

    // Once the device is free again the same port opens it.
    Midi->SetOutputFails(1, false);
    failing.SetActive(true);
    EXPECT_TRUE(failing.Active());
    open.SetActive(false);
    failing.SetActive(false);
}

// The old device is given up before the new one is tried, and a failure doesn't bring it back. The
// port ends up inactive but keeps the new number, so a caller that catches the exception must
// choose a device and activate the port again.
TEST_F(MidiOutputPort, MovingToADeviceThatWillNotOpenLeavesThePortInactive)
{
    TMidiOutputPort port;
    port.SetActive(true);
    port.SendShort(0x90, 60, 100);
    Midi->Clear(0);
    Midi->SetOutputFails(3, true);

    EXPECT_THROW(port.SetPortId(3), EMidiOutputPort);
    EXPECT_EQ(Log(0), (TLines{"80 3C 00", "RESET"}));
    EXPECT_FALSE(port.Active());
    EXPECT_EQ(port.PortId(), 3);
    EXPECT_EQ(PhysicalPortSlots(), 0);
}

// Leaving the inner block destroys the ports, which detaches the active ones and closes both
// devices. Sleeps() lists the pauses asked for, so a fixed pause per port or per device would show
// up here.
TEST_F(MidiOutputPort, ClosingDevicesWithNothingPendingTakesNoPause)
{
    {
        // Many ports sharing a device, as the tracks of a song do, and one
        // on a device of its own.
        std::vector<std::unique_ptr<TMidiOutputPort>> ports;
        for (int i = 0; i < 64; ++i) {
            ports.push_back(std::make_unique<TMidiOutputPort>());
            ports.back()->SetActive(true);
        }
        ports.push_back(std::make_unique<TMidiOutputPort>());
        ports.back()->SetPortId(1);
        ports.back()->SetActive(true);
        ports.push_back(std::make_unique<TMidiOutputPort>()); // never active
    }
    EXPECT_EQ(Sleeps(), std::vector<int>{});
    EXPECT_EQ(Midi->OpenOutputCount(0), 0);
    EXPECT_EQ(Midi->OpenOutputCount(1), 0);
}

namespace {
// Output devices that report long data pending for a number of polls after
// they are asked (PendingPolls < 0: for ever).
class TPendingOutput : public IMidiOutputDevice
{
public:
    // Holds a reference to the counter, not a copy. The test can thus change the number of polls
    // after the device is open, and the counter has to outlive the device.
    explicit TPendingOutput(int &pendingPolls) : FPendingPolls(pendingPolls) {}
    void SendShort(uint32_t) override {}
    void Reset() override {}
    // With a counter of 2 the answers are true, true, false. A negative counter is never changed
    // and so answers true for ever. Counting down in a const method works because the counter lies
    // outside the object.
    bool LongDataPending() const override
    {
        if (FPendingPolls == 0)
            return false;
        if (FPendingPolls > 0)
            --FPendingPolls;
        return true;
    }

private:
    int &FPendingPolls;
};

class TPendingMidiService : public TVirtualMidiService
{
public:
    TPendingMidiService() : TVirtualMidiService(std::string()) {}
    // The index is ignored, and all devices opened here count down the same PendingPolls.
    std::unique_ptr<IMidiOutputDevice> OpenOutput(int) override { return std::make_unique<TPendingOutput>(PendingPolls); }
    int PendingPolls = 0;
};
} // namespace

// The wait goes in steps of 10 ms, asking before each step and cutting the last one to what is
// left of the latency: 25 ms becomes 10, 10 and 5. A latency of 0 or less means no wait, even with
// data pending.
TEST_F(MidiOutputPort, ClosingWaitsWhileLongDataIsPendingAtMostTheLatencyOncePerDevice)
{
    auto owned = std::make_unique<TPendingMidiService>();
    // Taken before ownership moves to InstallService; the object itself stays where it is, so the
    // reference remains usable while the service is installed.
    TPendingMidiService &service = *owned;
    InstallService(std::move(owned));
    struct TCase
    {
        int PendingPolls, Latency;
        std::vector<int> Sleeps;
    };
    const TCase cases[] = {
        {0, 50, {}},                       // nothing pending: no wait
        {2, 50, {10, 10}},                 // drains after two steps
        {-1, 50, {10, 10, 10, 10, 10}},    // never drains: 50 ms in all
        {-1, 25, {10, 10, 5}},             // the closing port's latency
        {-1, 0, {}},
        {-1, -5, {}},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.PendingPolls << " polls, latency " << c.Latency);
        Sleeps().clear();
        {
            TMidiOutputPort first, second, third;
            for (TMidiOutputPort *port : {&first, &second, &third}) {
                port->SetSysexLatency(c.Latency);
                port->SetActive(true);
            }
            // Set once the ports are active, so that only closing sees it. At the end of the block
            // the ports go in reverse order; third and second merely detach, and first closes the
            // device. One run of pauses, not three, shows that the wait belongs to the device.
            service.PendingPolls = c.PendingPolls;
        }
        EXPECT_EQ(Sleeps(), c.Sleeps);
    }
}

// Here the devices are closed under their ports instead of by them. The held note gets no note-off
// of its own, only the device's reset, and its count is cleared so that the port doesn't try to
// end it later.
TEST_F(MidiOutputPort, ClosingAllDevicesAtTheEndDetachesEveryPort)
{
    TMidiOutputPort a, b, c;
    b.SetPortId(1);
    c.SetPortId(1);
    for (TMidiOutputPort *port : {&a, &b, &c})
        port->SetActive(true);
    b.SendShort(0x90, 60, 100);
    Midi->ClearAll();

    CloseAllOutputDevices();
    EXPECT_EQ(Log(0), (TLines{"RESET"}));
    EXPECT_EQ(Log(1), (TLines{"RESET"}));
    EXPECT_EQ(PhysicalPortSlots(), 0);
    for (TMidiOutputPort *port : {&a, &b, &c})
        EXPECT_FALSE(port->Active());
    EXPECT_EQ(b.NoteCounts(0, 60), 0);
    EXPECT_EQ(Midi->OpenOutputCount(0) + Midi->OpenOutputCount(1), 0);

    // The ports' own destruction later sends nothing more.
    Midi->ClearAll();
    b.AllNotesOff();
    EXPECT_TRUE(Log(1).empty());
}
