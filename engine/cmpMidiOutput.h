// SPDX-License-Identifier: GPL-3.0-or-later
// MIDI output ports. Every user of an output device (each track's routing,
// the input echo) holds its own logical port, TMidiOutputPort; all logical
// ports naming the same device number share one open device,
// TPhysicalOutputPort.
//
// The logical port counts the notes it has started itself, so that it can
// silence exactly those. The shared device remembers the bank, program and
// controller values last sent on each of its 16 channels, so that patch
// changes are not repeated and controllers can be put back to defaults.
// Only channel messages (status 0x80 to 0xEF) ever reach a device.
//
// Threads: activation, deactivation, destruction and SetPortInstrument run
// on the user-interface thread only. SendShort and the other senders may run
// on the playback timer, input or user-interface thread; the port and device
// state has no lock of its own, so every caller that can share a device with
// the routing holds the player's lock while it sends.
#pragma once

#include "model/unitExceptions.h"
#include "model/unitMidiGlobals.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

class IMidiOutputDevice;
class TInstrument;
class TMidiOutputPort;

// A device that will not open ("Unable to open port").
class EMidiOutputPort : public EQuarvel
{
public:
    using EQuarvel::EQuarvel;
};

constexpr int MidiChannels = 16;
constexpr int MidiKeys = 128;        // note numbers 0..127
constexpr int MidiControllers = 128; // controller numbers 0..127
// Device numbers 0..7 can have an instrument (PortInstruments).
constexpr int MaxPortInstruments = 8;

// Value of each controller 0..127 on a freshly opened device and after
// ResetControllers: volume (7) 90, pan (10) 64, expression (11) 127,
// reverb (91) 40, everything else 0.
extern const std::array<int32_t, MidiControllers> DefaultControllerValues;

// What a device reports to the port that opened it (slot 0 of its ports).
// This platform's devices take no long messages, so Done never arrives;
// Open and Close are reported when the device is opened and closed.
enum class TOutputNotification { Open, Done, Close };

// One open output device, shared by every logical port on its device number.
// Made and destroyed by the logical ports (activation and the last
// deactivation); never made by anyone else.
class TPhysicalOutputPort
{
public:
    TPhysicalOutputPort(const TPhysicalOutputPort &) = delete;
    TPhysicalOutputPort &operator=(const TPhysicalOutputPort &) = delete;
    // Waits for long data the device still holds (at most the closing
    // port's SysexLatency), then resets and closes the device, reporting
    // Close to the port in slot 0.
    ~TPhysicalOutputPort();

    int DeviceId() const { return FDeviceId; }
    // Slot in PhysicalPorts; fixed for the device's life.
    int ListIndex() const { return FListIndex; }

    // Attached logical ports by slot; an empty slot holds nullptr.
    int PortSlots() const { return int(FPorts.size()); }
    TMidiOutputPort *Ports(int slot) const;
    // Number of logical ports attached now.
    int AttachedPorts() const;

    // Last bank selected / program sent / controller value sent on a channel
    // (0..15; controller 0..127). Out-of-range arguments give -1.
    int Banks(int channel) const;
    int Programs(int channel) const;
    int32_t Controllers(int channel, int controller) const;

    // True while the device cannot be heard because the sound server it
    // plays through has stopped; it comes back by itself when that returns.
    bool Lost() const;

private:
    friend class TMidiOutputPort;
    friend void CloseAllOutputDevices();

    TPhysicalOutputPort(int deviceId, int listIndex);

    // Finds the open device for deviceId, or opens one on behalf of port;
    // attaches port either way. Raises EMidiOutputPort "Unable to open port",
    // leaving nothing registered, when the device will not open.
    static TPhysicalOutputPort *AttachTo(int deviceId, TMidiOutputPort &port);
    // Detaches port; closes and destroys the device when port was its last user.
    static void DetachFrom(TPhysicalOutputPort *device, TMidiOutputPort &port);

    void Attach(TMidiOutputPort &port);
    void Notify(TOutputNotification message);
    void Send(uint8_t status, uint8_t data1, uint8_t data2);
    void WaitForPendingLongData();

    std::unique_ptr<IMidiOutputDevice> FHandle;
    int FDeviceId;
    int FListIndex;
    // Longest wait for pending long data when the device closes.
    int FCloseLatency = 50;
    std::vector<TMidiOutputPort *> FPorts;
    std::array<uint8_t, MidiChannels> FBanks;
    std::array<uint8_t, MidiChannels> FPrograms;
    int32_t FControllers[MidiChannels][MidiControllers];
    // Controllers a chase has not set yet (see BeginChase).
    bool FUnchased[MidiChannels][MidiControllers] = {};
};

// A logical output port: one user's view of an output device. Inactive after
// creation; activation opens or shares the device, deactivation silences
// this port's notes, resets the device's controllers on all channels and
// releases the device (closing it when this was its last user).
class TMidiOutputPort
{
public:
    TMidiOutputPort();
    TMidiOutputPort(const TMidiOutputPort &) = delete;
    TMidiOutputPort &operator=(const TMidiOutputPort &) = delete;
    // Deactivates. Only the last port of a device waits, and only while the
    // device still holds long data (see SysexLatency).
    virtual ~TMidiOutputPort();

    // Output device number (0 .. device count - 1); 0 initially. Writing a
    // different number moves an active port: it is deactivated on the old
    // device and activated on the new one (EMidiOutputPort when that fails;
    // the port then stays inactive with the new number).
    int PortId() const { return FPortId; }
    void SetPortId(int portId);

    // True while attached to an open device; false initially. Activating
    // raises EMidiOutputPort "Unable to open port" when the device will not
    // open; the port stays inactive.
    bool Active() const { return FDevice != nullptr; }
    void SetActive(bool active);

    // Longest wait in milliseconds, when this port closes its device, for
    // long data the device has not finished sending; 50 initially. Nothing
    // is waited for when nothing is pending, so closing a song of many
    // tracks costs no time.
    int SysexLatency() const { return FSysexLatency; }
    void SetSysexLatency(int milliseconds) { FSysexLatency = milliseconds; }

    // The shared device while active, else nullptr.
    TPhysicalOutputPort *Device() const { return FDevice; }
    // This port's slot in its device's list of ports.
    int Slot() const { return FSlot; }
    // Note-ons this port has sent on the key and not yet matched by a
    // note-off; 0 for arguments out of range.
    int32_t NoteCounts(int channel, int note) const;

    // Sends one channel message and keeps note counts and the device's
    // controller and program memory up to date. Ignored when the port is
    // inactive, when status is not a channel status (0x80..0xEF), or when a
    // data byte the status uses is above 127. Only the data bytes the status
    // needs go out. Constant time, no allocation.
    void SendShort(uint8_t status, uint8_t data1, uint8_t data2);
    void SendShort(const TEventData &data) { SendShort(data.Status, data.Data1, data.Data2); }

    // Channel 0..15, note 0..127, velocity 0..127; anything else is ignored.
    void NoteOn(int channel, int note, int velocity);
    void NoteOff(int channel, int note, int velocity);

    // One note-off (velocity 0) for every note-on this port has outstanding,
    // channel by channel and key by key, then sustain pedal off on every
    // channel of the device where it is held. Counts are cleared even when
    // the port is inactive.
    void AllNotesOff();
    // Every controller of every channel of the device that differs from its
    // default is sent back to the default. Nothing when inactive.
    void ResetControllers();
    // A chase from the song start is to leave the device with the
    // controllers the song has at the place it chases to. BeginChase marks
    // every controller of the device that differs from its default; sending
    // a controller clears its mark; EndChase sends the default of every
    // controller still marked, which the song has not set before that place.
    // Controllers the song does set are not first sent back to the default.
    // Nothing when inactive.
    void BeginChase();
    void EndChase();
    // Selects bank and program (0..127) on a channel (0..15) of the device,
    // sending only what differs; bank changes are sent the way the device's
    // instrument (SetPortInstrument) asks. Nothing when inactive or when an
    // argument is out of range.
    void SetPatch(int bank, int patch, int channel);

    // Called for every notification of the device this port receives
    // (see TOutputNotification). Does nothing here. A derived port that is
    // being destroyed no longer hears the Close of its own deactivation,
    // since its derived part is gone by then; deactivate it first to hear it.
    virtual void DeviceMessage(TOutputNotification message, intptr_t param1, intptr_t param2);

private:
    friend class TPhysicalOutputPort;
    friend void CloseAllOutputDevices();

    void Activate();
    void Deactivate();

    int FPortId = 0;
    int FSysexLatency = 50;
    TPhysicalOutputPort *FDevice = nullptr;
    int FSlot = 0;
    int32_t FNoteCounts[MidiChannels][MidiKeys] = {};
};

// The open devices by ListIndex; an empty slot holds nullptr. Slots are not
// reused while any device is open; once every slot is empty the list starts
// afresh. User-interface thread only.
int PhysicalPortSlots();
TPhysicalOutputPort *PhysicalPorts(int slot);

// Registers the instrument that describes output device deviceId (0..7) for
// bank selection; nullptr removes it. Other device numbers are ignored. The
// instrument is not owned and must stay alive while registered.
void SetPortInstrument(int deviceId, TInstrument *instrument);
// The registered instrument of deviceId, nullptr when none.
TInstrument *PortInstruments(int deviceId);

// Closes every device still open (reset first), detaching their ports,
// which become inactive. Runs by itself at program end.
void CloseAllOutputDevices();

// How a closing device sleeps while it waits for pending long data; nullptr
// restores the real sleep. Lets tests count pauses instead of waiting for them.
using TPortSleepFunction = void (*)(int milliseconds);
void SetPortSleepFunction(TPortSleepFunction sleep);
