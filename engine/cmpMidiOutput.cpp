// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/cmpMidiOutput.h"

#include "engine/cmpInstrument.h"
#include "platform/unitMidiService.h"

#include <algorithm>
#include <chrono>
#include <thread>

const std::array<int32_t, MidiControllers> DefaultControllerValues = [] {
    std::array<int32_t, MidiControllers> values{};
    values[7] = 90;   // volume
    values[10] = 64;  // pan centre
    values[11] = 127; // expression
    values[91] = 40;  // reverb
    return values;
}();

namespace {

constexpr uint8_t SustainPedal = 64;

// The open devices. Its destructor closes whatever is still open at program
// end; it is made after the MIDI service (AttachTo asks for the service
// first), so it goes before it.
struct TOutputDeviceList
{
    std::vector<std::unique_ptr<TPhysicalOutputPort>> Slots;
    ~TOutputDeviceList() { CloseAllOutputDevices(); }
};

TOutputDeviceList &DeviceList()
{
    static TOutputDeviceList list;
    return list;
}

// Slots are never compacted, so ListIndex stays valid; the list only starts
// afresh once it holds nothing.
void DiscardSlot(int listIndex)
{
    auto &slots = DeviceList().Slots;
    std::unique_ptr<TPhysicalOutputPort> device = std::move(slots[size_t(listIndex)]);
    if (std::none_of(slots.begin(), slots.end(), [](const auto &slot) { return slot != nullptr; }))
        slots.clear();
    device.reset();
}

std::array<TInstrument *, MaxPortInstruments> Instruments{};

TPortSleepFunction SleepFunction = nullptr;

void RealSleep(int milliseconds)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

bool ValidChannel(int channel) { return channel >= 0 && channel < MidiChannels; }
bool ValidDataByte(int value) { return value >= 0 && value <= 0x7F; }

} // namespace

// --- TPhysicalOutputPort ---

TPhysicalOutputPort::TPhysicalOutputPort(int deviceId, int listIndex)
    : FDeviceId(deviceId), FListIndex(listIndex)
{
    FBanks.fill(127);
    FPrograms.fill(0);
    for (auto &channel : FControllers)
        std::copy(DefaultControllerValues.begin(), DefaultControllerValues.end(), channel);
}

TPhysicalOutputPort::~TPhysicalOutputPort()
{
    if (!FHandle)
        return;
    WaitForPendingLongData();
    // Reset first: closing alone would leave notes of other users hanging.
    FHandle->Reset();
    FHandle.reset();
    Notify(TOutputNotification::Close);
}

TMidiOutputPort *TPhysicalOutputPort::Ports(int slot) const
{
    return slot >= 0 && slot < PortSlots() ? FPorts[size_t(slot)] : nullptr;
}

int TPhysicalOutputPort::AttachedPorts() const
{
    return int(std::count_if(FPorts.begin(), FPorts.end(), [](auto *port) { return port != nullptr; }));
}

int TPhysicalOutputPort::Banks(int channel) const
{
    return ValidChannel(channel) ? FBanks[size_t(channel)] : -1;
}

int TPhysicalOutputPort::Programs(int channel) const
{
    return ValidChannel(channel) ? FPrograms[size_t(channel)] : -1;
}

int32_t TPhysicalOutputPort::Controllers(int channel, int controller) const
{
    if (!ValidChannel(channel) || controller < 0 || controller >= MidiControllers)
        return -1;
    return FControllers[channel][controller];
}

bool TPhysicalOutputPort::Lost() const
{
    return FHandle && FHandle->Lost();
}

TPhysicalOutputPort *TPhysicalOutputPort::AttachTo(int deviceId, TMidiOutputPort &port)
{
    // The service first, so that the device list is made after it and
    // therefore closed before it at program end.
    IMidiService &service = MidiService();
    auto &slots = DeviceList().Slots;
    for (auto &device : slots) {
        if (device && device->FDeviceId == deviceId) {
            device->Attach(port);
            return device.get();
        }
    }

    const int listIndex = int(slots.size());
    slots.push_back(std::unique_ptr<TPhysicalOutputPort>(new TPhysicalOutputPort(deviceId, listIndex)));
    TPhysicalOutputPort *device = slots.back().get();
    device->Attach(port);
    try {
        device->FHandle = service.OpenOutput(deviceId);
    } catch (...) {
        device->FPorts.clear();
        DiscardSlot(listIndex);
        throw;
    }
    if (!device->FHandle) {
        device->FPorts.clear();
        DiscardSlot(listIndex);
        throw EMidiOutputPort("Unable to open port");
    }
    device->Notify(TOutputNotification::Open);
    return device;
}

void TPhysicalOutputPort::DetachFrom(TPhysicalOutputPort *device, TMidiOutputPort &port)
{
    auto &ports = device->FPorts;
    const size_t own = size_t(port.FSlot);
    for (size_t slot = 0; slot < ports.size(); ++slot) {
        if (slot != own && ports[slot]) {
            ports[own] = nullptr;
            return;
        }
    }
    // Last user: the device reports to slot 0, so the port that closes it
    // moves there to hear the close.
    if (own != 0) {
        ports[own] = nullptr;
        ports[0] = &port;
        port.FSlot = 0;
    }
    device->FCloseLatency = port.FSysexLatency;
    DiscardSlot(device->FListIndex);
}

void TPhysicalOutputPort::Attach(TMidiOutputPort &port)
{
    auto empty = std::find(FPorts.begin(), FPorts.end(), nullptr);
    if (empty == FPorts.end())
        empty = FPorts.insert(FPorts.end(), nullptr);
    *empty = &port;
    port.FSlot = int(empty - FPorts.begin());
}

void TPhysicalOutputPort::Notify(TOutputNotification message)
{
    if (TMidiOutputPort *port = Ports(0))
        port->DeviceMessage(message, 0, 0);
}

void TPhysicalOutputPort::Send(uint8_t status, uint8_t data1, uint8_t data2)
{
    FHandle->SendShort(PackShortMessage(status, data1, data2));
}

void TPhysicalOutputPort::WaitForPendingLongData()
{
    // Polled in short steps so that data which drains early ends the wait
    // early; never longer than the latency in all, however many ports the
    // device had, and not at all when nothing is pending.
    constexpr int Step = 10;
    auto sleep = SleepFunction ? SleepFunction : RealSleep;
    for (int waited = 0; waited < FCloseLatency && FHandle->LongDataPending();) {
        const int pause = std::min(Step, FCloseLatency - waited);
        sleep(pause);
        waited += pause;
    }
}

// --- TMidiOutputPort ---

TMidiOutputPort::TMidiOutputPort() = default;

TMidiOutputPort::~TMidiOutputPort()
{
    SetActive(false);
}

void TMidiOutputPort::SetPortId(int portId)
{
    if (portId == FPortId)
        return;
    const bool wasActive = Active();
    SetActive(false);
    FPortId = portId;
    SetActive(wasActive);
}

void TMidiOutputPort::SetActive(bool active)
{
    if (active == Active())
        return;
    if (active)
        Activate();
    else
        Deactivate();
}

void TMidiOutputPort::Activate()
{
    FDevice = TPhysicalOutputPort::AttachTo(FPortId, *this);
}

void TMidiOutputPort::Deactivate()
{
    AllNotesOff();
    ResetControllers();
    TPhysicalOutputPort *device = FDevice;
    FDevice = nullptr;
    TPhysicalOutputPort::DetachFrom(device, *this);
}

int32_t TMidiOutputPort::NoteCounts(int channel, int note) const
{
    if (!ValidChannel(channel) || note < 0 || note >= MidiKeys)
        return 0;
    return FNoteCounts[channel][note];
}

void TMidiOutputPort::SendShort(uint8_t status, uint8_t data1, uint8_t data2)
{
    if (!FDevice || status < 0x80 || status >= 0xF0)
        return;
    // A data byte with its top bit set would be read by the device as a
    // status and would index past the note and controller tables.
    const bool twoDataBytes = Midi::DataBytes(status) == 2;
    if (data1 > 0x7F || (twoDataBytes && data2 > 0x7F))
        return;
    if (!twoDataBytes)
        data2 = 0;
    FDevice->Send(status, data1, data2);

    const int channel = status & 0x0F;
    switch (status & 0xF0) {
    case Midi::NoteOn:
        if (data2 > 0) {
            ++FNoteCounts[channel][data1];
            break;
        }
        [[fallthrough]]; // velocity 0 is a note-off
    case Midi::NoteOff:
        if (FNoteCounts[channel][data1] > 0)
            --FNoteCounts[channel][data1];
        break;
    case Midi::Controller:
        FDevice->FControllers[channel][data1] = data2;
        FDevice->FUnchased[channel][data1] = false;
        break;
    case Midi::ProgramChange:
        FDevice->FPrograms[size_t(channel)] = data1;
        break;
    default:
        break;
    }
}

void TMidiOutputPort::NoteOn(int channel, int note, int velocity)
{
    if (ValidChannel(channel) && ValidDataByte(note) && ValidDataByte(velocity))
        SendShort(uint8_t(Midi::NoteOn + channel), uint8_t(note), uint8_t(velocity));
}

void TMidiOutputPort::NoteOff(int channel, int note, int velocity)
{
    if (ValidChannel(channel) && ValidDataByte(note) && ValidDataByte(velocity))
        SendShort(uint8_t(Midi::NoteOff + channel), uint8_t(note), uint8_t(velocity));
}

void TMidiOutputPort::AllNotesOff()
{
    for (int channel = 0; channel < MidiChannels; ++channel) {
        for (int note = 0; note < MidiKeys; ++note) {
            // A key struck twice needs two note-offs on devices that count.
            // Counted down here rather than through SendShort so that the
            // loop ends even if the port were inactive.
            int32_t &count = FNoteCounts[channel][note];
            for (; count > 0; --count)
                if (FDevice)
                    FDevice->Send(uint8_t(Midi::NoteOff + channel), uint8_t(note), 0);
        }
    }
    if (!FDevice)
        return;
    for (int channel = 0; channel < MidiChannels; ++channel)
        if (FDevice->FControllers[channel][SustainPedal] != DefaultControllerValues[SustainPedal])
            SendShort(uint8_t(Midi::Controller + channel), SustainPedal, 0);
}

void TMidiOutputPort::ResetControllers()
{
    if (!FDevice)
        return;
    for (int channel = 0; channel < MidiChannels; ++channel) {
        for (int controller = 0; controller < MidiControllers; ++controller) {
            int32_t &value = FDevice->FControllers[channel][controller];
            const int32_t standard = DefaultControllerValues[size_t(controller)];
            if (value != standard) {
                FDevice->Send(uint8_t(Midi::Controller + channel), uint8_t(controller), uint8_t(standard));
                value = standard;
            }
            FDevice->FUnchased[channel][controller] = false;
        }
    }
}

void TMidiOutputPort::BeginChase()
{
    if (!FDevice)
        return;
    for (int channel = 0; channel < MidiChannels; ++channel)
        for (int controller = 0; controller < MidiControllers; ++controller)
            FDevice->FUnchased[channel][controller] =
                FDevice->FControllers[channel][controller] != DefaultControllerValues[size_t(controller)];
}

void TMidiOutputPort::EndChase()
{
    if (!FDevice)
        return;
    for (int channel = 0; channel < MidiChannels; ++channel) {
        for (int controller = 0; controller < MidiControllers; ++controller) {
            if (!FDevice->FUnchased[channel][controller])
                continue;
            FDevice->FUnchased[channel][controller] = false;
            const int32_t standard = DefaultControllerValues[size_t(controller)];
            FDevice->Send(uint8_t(Midi::Controller + channel), uint8_t(controller), uint8_t(standard));
            FDevice->FControllers[channel][controller] = standard;
        }
    }
}

void TMidiOutputPort::SetPatch(int bank, int patch, int channel)
{
    if (!FDevice || !ValidChannel(channel) || !ValidDataByte(bank) || !ValidDataByte(patch))
        return;
    TPhysicalOutputPort &device = *FDevice;
    const uint8_t programStatus = uint8_t(Midi::ProgramChange + channel);
    const TInstrument *instrument = PortInstruments(device.FDeviceId);

    if (bank != device.FBanks[size_t(channel)] && instrument) {
        device.FBanks[size_t(channel)] = uint8_t(bank);
        const TBankChangeRec &rec = instrument->BankChangeRec();
        // Bytes of the record above 127 are not valid message data; such a
        // bank change is left out rather than sent as a stray status byte.
        switch (rec[0]) {
        case bsController:
            if (ValidDataByte(rec[1]))
                device.Send(uint8_t(Midi::Controller + channel), rec[1], uint8_t(bank));
            break;
        case bsProgramChange:
            if (bank < 8 && ValidDataByte(rec[size_t(1 + bank)]))
                device.Send(programStatus, rec[size_t(1 + bank)], 0);
            break;
        default:
            break;
        }
        // A new bank needs its program again even when the number is the same.
        device.Send(programStatus, uint8_t(patch), 0);
        device.FPrograms[size_t(channel)] = uint8_t(patch);
    } else if (patch != device.FPrograms[size_t(channel)]) {
        device.Send(programStatus, uint8_t(patch), 0);
        device.FPrograms[size_t(channel)] = uint8_t(patch);
    }
}

void TMidiOutputPort::DeviceMessage(TOutputNotification, intptr_t, intptr_t)
{
}

// --- process-wide ---

int PhysicalPortSlots()
{
    return int(DeviceList().Slots.size());
}

TPhysicalOutputPort *PhysicalPorts(int slot)
{
    auto &slots = DeviceList().Slots;
    return slot >= 0 && slot < int(slots.size()) ? slots[size_t(slot)].get() : nullptr;
}

void SetPortInstrument(int deviceId, TInstrument *instrument)
{
    if (deviceId >= 0 && deviceId < MaxPortInstruments)
        Instruments[size_t(deviceId)] = instrument;
}

TInstrument *PortInstruments(int deviceId)
{
    return deviceId >= 0 && deviceId < MaxPortInstruments ? Instruments[size_t(deviceId)] : nullptr;
}

void CloseAllOutputDevices()
{
    std::vector<std::unique_ptr<TPhysicalOutputPort>> closing;
    closing.swap(DeviceList().Slots);
    for (auto &device : closing) {
        if (!device)
            continue;
        // The reset below silences every note, so the ports' counts go with it.
        for (TMidiOutputPort *port : device->FPorts) {
            if (port) {
                port->FDevice = nullptr;
                std::fill(&port->FNoteCounts[0][0], &port->FNoteCounts[0][0] + MidiChannels * MidiKeys, 0);
            }
        }
        device.reset();
    }
}

void SetPortSleepFunction(TPortSleepFunction sleep)
{
    SleepFunction = sleep;
}
