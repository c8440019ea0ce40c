// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/cmpMidiInput.h"

#include "engine/cmpMidiOutput.h"
#include "engine/cmpMidiPosition.h"
#include "model/cmpMidiData.h"
#include "model/unitMidiTrackStream.h"
#include "model/unitVirtualMemory.h"
#include "platform/unitMidiService.h"

#include <cctype>
#include <limits>

namespace {

constexpr uint8_t TimingClock = 0xF8;
constexpr uint8_t ActiveSensing = 0xFE;
const std::string TakePrefix = "Take ";

static_assert(TMidiInput::TakeCapacity == std::numeric_limits<int32_t>::max() / TMidiTrackStream::RecordSize,
              "a take can hold as many events as a track store can address");

// A channel message whose data bytes a device would read as a status byte.
bool HasBadDataByte(const TEventData &data)
{
    return data.Data1 > 0x7F || (Midi::DataBytes(data.Status) == 2 && data.Data2 > 0x7F);
}

// The rest of a take's name as a whole number, the way the program reads
// numbers typed by the user: an optional sign, then decimal digits only.
int64_t TakeNumber(const std::string &text)
{
    size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        ++i;
    const size_t digits = i;
    int64_t value = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        value = value * 10 + (text[i] - '0');
        if (value > std::numeric_limits<int32_t>::max())
            break;
    }
    if (i == digits || i != text.size())
        throw EConvertError("'" + text + "' is not a valid integer value");
    return text[0] == '-' ? -value : value;
}

} // namespace

TMidiInput::TMidiInput() : FAlive(std::make_shared<TMidiInput *>(this)) {}

TMidiInput::~TMidiInput()
{
    *FAlive = nullptr;
    CloseAllDevices();
    SetRecording(false, nullptr);
    FTakes.clear();
    std::unique_ptr<TMidiOutputPort> echo = ReleaseEcho();
}

int TMidiInput::EchoPort() const
{
    return FEchoOutput ? FEchoOutput->PortId() : NoEcho;
}

std::unique_ptr<TMidiOutputPort> TMidiInput::ReleaseEcho()
{
    std::lock_guard lock(*FSendLock);
    std::unique_ptr<TMidiOutputPort> echo = std::move(FEchoOutput);
    // Silenced here, under the lock; destroyed by the caller outside it, so
    // that the port's closing pause does not hold up playback.
    if (echo)
        echo->SetActive(false);
    return echo;
}

void TMidiInput::SetEchoPort(int portId)
{
    if (FEchoOutput && FEchoOutput->PortId() == portId)
        return;
    ReleaseEcho().reset();
    if (portId == NoEcho)
        return;
    auto echo = std::make_unique<TMidiOutputPort>();
    echo->SetPortId(portId);
    std::unique_lock lock(*FSendLock);
    try {
        echo->SetActive(true);
    } catch (...) {
        lock.unlock();
        echo.reset();
        throw; // EMidiOutputPort: the echo stays off
    }
    FEchoOutput = std::move(echo);
}

void TMidiInput::SetChannelOverride(int channel)
{
    if (channel == FChannelOverride.load())
        return;
    std::lock_guard lock(*FSendLock);
    FChannelOverride = channel;
    if (FEchoOutput)
        FEchoOutput->AllNotesOff();
}

void TMidiInput::SetDeviceOpen(int device, bool open)
{
    if (device < 0 || device >= MaxDevices || DeviceOpen(device) == open)
        return;
    if (!open) {
        // The device's destructor waits for a notification in progress.
        FDevices[size_t(device)].reset();
        return;
    }
    TMidiInputHandler handler;
    handler.OnShort = [this, device](uint32_t message, uint32_t timeMs) {
        HandleShort(message, StampSinceRecordStart(device, timeMs));
    };
    handler.OnSysex = [this](const uint8_t *data, size_t length, uint32_t) { HandleSysex(data, length); };
    std::unique_ptr<IMidiInputDevice> handle = MidiService().OpenInput(device, std::move(handler));
    if (!handle)
        return;
    FDeviceStarted[size_t(device)] = std::chrono::steady_clock::now();
    handle->Start();
    FDevices[size_t(device)] = std::move(handle);
}

bool TMidiInput::DeviceOpen(int device) const
{
    return device >= 0 && device < MaxDevices && FDevices[size_t(device)] != nullptr;
}

bool TMidiInput::DeviceLost(int device) const
{
    return DeviceOpen(device) && FDevices[size_t(device)]->Lost();
}

void TMidiInput::CloseAllDevices()
{
    for (int device = 0; device < MaxDevices; ++device)
        SetDeviceOpen(device, false);
}

void TMidiInput::RestartDevices()
{
    for (size_t i = 0; i < FDevices.size(); ++i)
        if (FDevices[i]) {
            FDevices[i]->Stop();
            // Stopped: the device's thread reads this only while it delivers.
            FDeviceStarted[i] = std::chrono::steady_clock::now();
            FDevices[i]->Start();
        }
}

uint32_t TMidiInput::StampSinceRecordStart(int device, uint32_t timeMs) const
{
    // Opening a device takes a moment (several milliseconds on a loaded
    // machine), which would otherwise shift every note it records.
    std::lock_guard lock(FRecordMutex);
    if (!FTakeStartClock)
        return timeMs;
    const auto late = std::chrono::duration_cast<std::chrono::milliseconds>(FDeviceStarted[size_t(device)] -
                                                                            *FTakeStartClock);
    return uint32_t(std::clamp<int64_t>(int64_t(timeMs) + late.count(), 0, INT32_MAX));
}

bool TMidiInput::Recording() const
{
    std::lock_guard lock(FRecordMutex);
    return FRecording;
}

std::unique_ptr<TMidiTrackStream> TMidiInput::NewTake(const std::string &name) const
{
    auto take = std::make_unique<TMidiTrackStream>(FTakeCapacity);
    take->InitNewTrack();
    take->SetName(name);
    take->Modified = false;
    // The takes window plays the take on the device it was echoed to.
    take->OutputPort = FTakeOutputPort;
    return take;
}

void TMidiInput::ResetTakeState()
{
    FTakeHasChannel = false;
    FTakeHasProgram = false;
    FTakeHasBank = false;
    FTakeFull = false;
    FDropped = 0;
    FOpenNotes.fill(0);
    FOpenNoteCount = 0;
}

void TMidiInput::SetRecording(bool on, TMidiData *song)
{
    if (on == Recording())
        return;
    if (on) {
        const int64_t number = NextTakeNumber();
        auto position = std::make_unique<TMidiPosition>();
        position->SetMidiData(song);
        // The loop's ends in song time, through the tempo map.
        const bool loops = FLoopEndTick > FLoopStartTick && FLoopStartTick >= 0;
        int32_t loopStartMs = 0, loopEndMs = 0;
        if (loops) {
            TMidiPosition map;
            map.SetMidiData(song);
            map.Seek(FLoopStartTick);
            loopStartMs = map.Time();
            map.Seek(FLoopEndTick);
            loopEndMs = map.Time();
        }
        FTakeOutputPort = EchoPort();
        auto take = NewTake(TakePrefix + std::to_string(number));
        RestartDevices();
        std::lock_guard lock(FRecordMutex);
        FRecordPosition = std::move(position);
        FCurrentTake = std::move(take);
        ResetTakeState();
        FMapTrack = nullptr;
        FMapEventCount = -1;
        FTakeStartTime = FRecordStartTime;
        FTakeStartClock = std::chrono::steady_clock::now();
        FTakeLeadMs = FCountInLeadMs;
        FTakeToleranceMs = FCountInToleranceMs;
        FTakeLoops = loops && loopEndMs > loopStartMs;
        FTakeLoopStartMs = loopStartMs;
        FTakeLoopEndMs = loopEndMs;
        FTakeLoopStartTick = FLoopStartTick;
        FTakeLoopEndTick = FLoopEndTick;
        FPass = 0;
        FFirstTakeNumber = number;
        FEndedTakes.clear();
        FRecording = true;
        return;
    }
    std::unique_ptr<TMidiPosition> position;
    std::unique_ptr<TMidiTrackStream> take;
    std::vector<std::unique_ptr<TMidiTrackStream>> ended;
    {
        // Waits for a notification that is inserting into the take.
        std::lock_guard lock(FRecordMutex);
        position = std::move(FRecordPosition);
        take = std::move(FCurrentTake);
        ended = std::move(FEndedTakes);
        FEndedTakes.clear();
        FRecording = false;
    }
    for (auto &passTake : ended)
        FTakes.push_back(std::move(passTake));
    // Recorded messages were appended one after another without pairing.
    take->LinkNotes();
    FTakes.push_back(std::move(take));
}

void TMidiInput::BeginPassTake(int pass)
{
    TMidiTrackStream &take = *FCurrentTake;
    // Notes held over the loop's end end there.
    try {
        for (int channel = 0; channel < 16; ++channel)
            for (int note = 0; note < 128; ++note)
                for (uint32_t &open = FOpenNotes[size_t(channel * 128 + note)]; open > 0; --open)
                    take.InsertEvent(FTakeLoopEndTick, TEventData(uint8_t(Midi::NoteOff | channel), uint8_t(note), 0), 0);
    } catch (const EVirtualMemory &) {
        // Left unpaired; LinkNotes below leaves them so.
    }
    take.LinkNotes();
    FEndedTakes.push_back(std::move(FCurrentTake));
    FCurrentTake = NewTake(TakePrefix + std::to_string(FFirstTakeNumber + pass));
    ResetTakeState();
    FPass = pass;
}

void TMidiInput::FileLoopPasses(int passes)
{
    std::vector<std::unique_ptr<TMidiTrackStream>> ended;
    {
        std::lock_guard lock(FRecordMutex);
        // Every pass has its take, one where nothing was played too.
        while (FRecording && FTakeLoops && passes > FPass)
            BeginPassTake(FPass + 1);
        ended = std::move(FEndedTakes);
        FEndedTakes.clear();
    }
    for (auto &take : ended)
        FTakes.push_back(std::move(take));
}

int TMidiInput::DroppedMessages() const
{
    std::lock_guard lock(FRecordMutex);
    return FDropped;
}

TMidiTrackStream *TMidiInput::Takes(int index) const
{
    return index >= 0 && index < TakeCount() ? FTakes[size_t(index)].get() : nullptr;
}

void TMidiInput::DeleteTake(int index)
{
    if (index < 0 || index >= TakeCount())
        return;
    NoteTakeNumber(*FTakes[size_t(index)]);
    FTakes.erase(FTakes.begin() + index);
}

std::unique_ptr<TMidiTrackStream> TMidiInput::ReleaseTake(int index)
{
    if (index < 0 || index >= TakeCount())
        return nullptr;
    NoteTakeNumber(*FTakes[size_t(index)]);
    std::unique_ptr<TMidiTrackStream> take = std::move(FTakes[size_t(index)]);
    FTakes.erase(FTakes.begin() + index);
    return take;
}

std::string TMidiInput::NextTakeName() const { return TakePrefix + std::to_string(NextTakeNumber()); }

bool TMidiInput::HasRecorded(const TMidiTrackStream &take)
{
    for (int i = 0; i < take.EventCount(); ++i)
        if (Midi::IsChannelMessage(take.GetEvent(i)->Data.Status))
            return true;
    return false;
}

void TMidiInput::NoteTakeNumber(const TMidiTrackStream &take)
{
    // A take with nothing in it was never worth a number of its own.
    if (!HasRecorded(take))
        return;
    const std::string name = take.GetName();
    if (name.compare(0, TakePrefix.size(), TakePrefix) != 0)
        return;
    try {
        FUsedTakeNumber = std::max(FUsedTakeNumber, TakeNumber(name.substr(TakePrefix.size())));
    } catch (const EConvertError &) {
        // Not a number the takes were given.
    }
}

void TMidiInput::ScaleTakes(int32_t from, int32_t to)
{
    if (from <= 0 || to <= 0 || from == to)
        return;
    for (auto &take : FTakes)
        take->ScaleTimes(from, to);
    std::lock_guard lock(FRecordMutex);
    for (auto &take : FEndedTakes)
        take->ScaleTimes(from, to);
    if (!FRecording)
        return;
    FCurrentTake->ScaleTimes(from, to);
    FTakeLoopStartTick = TMidiTrackStream::ScaleTime(FTakeLoopStartTick, from, to);
    FTakeLoopEndTick = TMidiTrackStream::ScaleTime(FTakeLoopEndTick, from, to);
    // The record position reads the map again, in the new ticks.
    FMapTrack = nullptr;
    FMapEventCount = -1;
}

int64_t TMidiInput::NextTakeNumber() const
{
    int64_t largest = FUsedTakeNumber;
    for (const auto &take : FTakes) {
        const std::string name = take->GetName();
        if (name.compare(0, TakePrefix.size(), TakePrefix) == 0 && name.size() >= TakePrefix.size()) {
            const int64_t number = TakeNumber(name.substr(TakePrefix.size()));
            if (number > largest)
                largest = number;
        }
    }
    return largest + 1;
}

void TMidiInput::Post(std::function<void(TMidiInput &)> task)
{
    if (!FPostToUi) {
        task(*this);
        return;
    }
    FPostToUi([alive = FAlive, task = std::move(task)] {
        if (TMidiInput *input = *alive)
            task(*input);
    });
}

void TMidiInput::HandleShort(uint32_t message, uint32_t timeMs)
{
    TEventData data(uint8_t(message), uint8_t(message >> 8), uint8_t(message >> 16));
    if (Midi::IsChannelMessage(data.Status)) {
        // The echo refuses such a message; the take and step entry refuse it too.
        if (HasBadDataByte(data))
            return;
        if (Midi::DataBytes(data.Status) < 2)
            data.Data2 = 0;
    }
    {
        // The echo goes out first, so that the player hears what he plays at once.
        std::lock_guard lock(*FSendLock);
        if (FEchoOutput) {
            const int channel = FChannelOverride.load();
            if (channel != -1 && data.Status < 0xF0)
                data.Status = uint8_t((data.Status & 0xF0) + channel);
            FEchoOutput->SendShort(data);
        }
    }
    if (data.Status == TimingClock || data.Status == ActiveSensing) {
        if (OnSystemMessage)
            Post([data](TMidiInput &input) {
                if (input.OnSystemMessage)
                    input.OnSystemMessage(&input, data);
            });
        return;
    }
    if (FStepMode.load() && OnStepData) {
        Post([data](TMidiInput &input) {
            if (input.OnStepData)
                input.OnStepData(&input, data);
        });
        return;
    }
    if (Midi::IsChannelMessage(data.Status))
        RecordMessage(data, timeMs);
}

void TMidiInput::RecordMessage(const TEventData &data, uint32_t timeMs)
{
    // The song lock first, as every other holder of both takes them: the
    // tempo map is read while no edit of the song can run.
    std::lock_guard songLock(*FSendLock);
    std::lock_guard lock(FRecordMutex);
    if (!FRecording)
        return;
    if (FTakeFull) {
        ++FDropped;
        return;
    }
    int64_t stamp = timeMs;
    bool releasedEarly = false;
    if (stamp < FTakeLeadMs) {
        // Played during the count-in: a note a little late for the take's
        // first beat counts as on it, anything earlier is not recorded.
        if (FTakeLeadMs - stamp >= FTakeToleranceMs)
            return;
        stamp = FTakeLeadMs;
        releasedEarly = Midi::IsNoteOff(data);
    }
    int64_t songTime = int64_t(FTakeStartTime) + stamp - FTakeLeadMs;
    if (FTakeLoops && FTakeStartTime < FTakeLoopEndMs && songTime >= FTakeLoopEndMs) {
        // Which pass of the loop the message was played in, and where in it.
        const int64_t length = FTakeLoopEndMs - FTakeLoopStartMs;
        const int pass = int(1 + (songTime - FTakeLoopEndMs) / length);
        songTime = FTakeLoopStartMs + (songTime - FTakeLoopEndMs) % length;
        while (pass > FPass)
            BeginPassTake(FPass + 1);
        if (pass < FPass)
            songTime = FTakeLoopStartMs; // its pass is filed already: the next one's start
    }
    int32_t tick = TickOfTime(int32_t(std::min<int64_t>(songTime, std::numeric_limits<int32_t>::max())));
    // Whole milliseconds can fall a tick short of the loop start.
    if (FPass > 0)
        tick = std::max(tick, FTakeLoopStartTick);
    // A note struck and released before the take's first beat would end
    // where it starts: it keeps the shortest length there is, one tick.
    if (releasedEarly && FOpenNotes[size_t((data.Status & 0x0F) * 128 + data.Data1)] > 0)
        ++tick;
    if (!TakeHasRoom(data)) {
        StopFullTake(tick);
        return;
    }
    try {
        FCurrentTake->InsertEvent(tick, data, 0);
    } catch (const EVirtualMemory &) {
        StopFullTake(tick); // the system refused more memory
        return;
    }
    const int channel = data.Status & 0x0F;
    uint32_t &open = FOpenNotes[size_t(channel * 128 + data.Data1)];
    if (Midi::IsNoteOn(data)) {
        ++open;
        ++FOpenNoteCount;
    } else if (Midi::IsNoteOff(data) && open > 0) {
        --open;
        --FOpenNoteCount;
    }
    if (!FTakeHasChannel) {
        // Shown in the takes window as the take's channel.
        FCurrentTake->Channel = uint8_t(channel);
        FTakeHasChannel = true;
    }
    if (!FTakeHasBank && (data.Status & 0xF0) == Midi::Controller && data.Data1 == FBankController.load()) {
        // Its bank, as the device is told it with the program.
        FCurrentTake->Bank = data.Data2;
        FTakeHasBank = true;
    }
    if (!FTakeHasProgram && (data.Status & 0xF0) == Midi::ProgramChange) {
        // Its program, as a track read from a file takes its first one.
        FCurrentTake->Patch = data.Data1;
        FTakeHasProgram = true;
    }
}

int32_t TMidiInput::TickOfTime(int32_t ms)
{
    // The position walks track 0 on from where it stopped; after an edit of
    // that track its place there means nothing, so it starts again.
    const TMidiData *song = FRecordPosition->MidiData();
    const TMidiTrackStream *map = song && song->TrackCount() > 0 ? song->GetTrack(0) : nullptr;
    const int count = map ? map->EventCount() : -1;
    if (map != FMapTrack || count != FMapEventCount) {
        FRecordPosition->Reset();
        FMapTrack = map;
        FMapEventCount = count;
    }
    FRecordPosition->SeekTime(ms);
    return FRecordPosition->Position();
}

bool TMidiInput::TakeHasRoom(const TEventData &data) const
{
    // Room is kept for a note-off for every note sounding, this one included.
    const int64_t needed = int64_t(FCurrentTake->EventCount()) + 1 + FOpenNoteCount + (Midi::IsNoteOn(data) ? 1 : 0);
    return needed * TMidiTrackStream::RecordSize <= FCurrentTake->Capacity();
}

void TMidiInput::StopFullTake(int32_t tick)
{
    FTakeFull = true;
    ++FDropped;
    TMidiTrackStream &take = *FCurrentTake;
    try {
        for (int channel = 0; channel < 16; ++channel)
            for (int note = 0; note < 128; ++note)
                for (uint32_t &open = FOpenNotes[size_t(channel * 128 + note)]; open > 0; --open)
                    take.InsertEvent(tick, TEventData(uint8_t(Midi::NoteOff | channel), uint8_t(note), 0), 0);
    } catch (const EVirtualMemory &) {
        // No memory even for the note-offs: the notes that would sound on
        // are taken out instead, so nothing in the take hangs.
        take.LinkNotes();
        std::vector<int> unpaired;
        for (int i = 0; i < take.EventCount(); ++i) {
            const TTrackEvent *event = take.GetEvent(i);
            if (Midi::IsChannelMessage(event->Data.Status) && Midi::IsNoteOn(event->Data) && !take.Partner(event))
                unpaired.push_back(i);
        }
        take.BeginUpdate();
        for (auto i = unpaired.rbegin(); i != unpaired.rend(); ++i)
            take.DeleteEvent(*i);
        take.EndUpdate();
    }
    FOpenNotes.fill(0);
    FOpenNoteCount = 0;
    if (OnTakeFull)
        Post([](TMidiInput &input) {
            if (input.OnTakeFull)
                input.OnTakeFull(&input);
        });
}

void TMidiInput::HandleSysex(const uint8_t *data, size_t length)
{
    if (!OnSysexData || length == 0 || length > std::numeric_limits<uint16_t>::max())
        return;
    Post([bytes = std::vector<uint8_t>(data, data + length)](TMidiInput &input) {
        if (input.OnSysexData)
            input.OnSysexData(&input, bytes.data(), uint16_t(bytes.size()));
    });
}
