// SPDX-License-Identifier: GPL-3.0-or-later
// MIDI input and recording. TMidiInput listens to the input devices the user
// enabled (numbers 0 to 7). Every message that arrives is echoed at once to
// the echo output (the current track's device, on the current track's
// channel when ChannelOverride is set), then, in step mode, handed to the
// step-entry handler, or, while recording, inserted into the take being
// recorded at the tick its time stamp falls on in the song's tempo map.
// Takes are tracks of their own, outside the song, named "Take <n>"; the
// input owns them until they are deleted. A take grows as far as memory
// allows; should it still have to stop, it closes its open notes there,
// OnTakeFull says so, and what arrives later is only echoed and counted.
// A channel message with a data byte above 7F is neither echoed nor recorded.
//
// Threads: device notifications arrive on the MIDI input thread, which sends
// the echo, converts a recorded message's time to ticks through the song's
// tempo map and inserts the message into the current take, all under the
// song lock (SetSendLock): the player's lock, which every edit of the song
// and every change of the routing holds, so the input thread never reads
// track 0 while the window changes it. The current take and the record
// position belong to the input thread while recording (under the record
// mutex inside the song lock). Everything else belongs to the
// user-interface thread. OnStepData, OnSysexData, OnSystemMessage and
// OnTakeFull run on the user-interface thread through PostToUi, in arrival
// order; without PostToUi they run on the input thread.
#pragma once

#include "engine/unitUiQueue.h"
#include "model/unitMidiGlobals.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class IMidiInputDevice;
class TMidiData;
class TMidiOutputPort;
class TMidiPosition;
class TMidiTrackStream;

class TMidiInput
{
public:
    using TLock = std::recursive_mutex;
    using TMessageEvent = std::function<void(TMidiInput *sender, const TEventData &data)>;
    // data is valid during the call only; length is at least 1.
    using TSysexEvent = std::function<void(TMidiInput *sender, const uint8_t *data, uint16_t length)>;

    static constexpr int MaxDevices = 8;   // input devices 0..7 can be opened
    static constexpr int NoEcho = -2;      // EchoPort without an echo output
    // Events a new take can hold unless SetTakeCapacity says otherwise: as
    // many as a track store can address, backed only as the take grows.
    static constexpr int TakeCapacity = std::numeric_limits<int32_t>::max() / 15;

    TMidiInput();
    // Closes every device (waiting for a notification in progress), stops
    // recording, which files the current take, then frees the takes and the
    // echo output.
    ~TMidiInput();
    TMidiInput(const TMidiInput &) = delete;
    TMidiInput &operator=(const TMidiInput &) = delete;

    // The song lock: held while the echo is sent, while the echo output
    // changes, and while a recorded message's time is converted through the
    // song's tempo map and the message is stored. It must be the player's
    // lock (TMidiPlayer::SharedLock), which edits of the song hold; the input
    // shares its ownership, so that it may outlive the player. nullptr (the
    // default) uses a lock of the input's own. Set it before opening devices.
    void SetSendLock(std::shared_ptr<TLock> lock)
    {
        FSendLock = lock ? std::move(lock) : std::make_shared<TLock>();
    }
    // How the handler events reach the user-interface thread.
    void SetPostToUi(TPostToUi post) { FPostToUi = std::move(post); }

    // Output device number of the echo, NoEcho for none. Writing a number
    // other than the present one frees the echo output (silencing its notes
    // and resetting its device's controllers) and, unless NoEcho, makes a
    // new one on that device: EMidiOutputPort "Unable to open port" when it
    // will not open, the echo then staying off.
    int EchoPort() const;
    void SetEchoPort(int portId);

    // Channel 0..15 forced onto echoed messages (and so onto what is
    // recorded); -1 for none. A change releases the notes echoed so far.
    int ChannelOverride() const { return FChannelOverride.load(); }
    void SetChannelOverride(int channel);

    // Step mode: messages go to OnStepData instead of being recorded.
    bool StepMode() const { return FStepMode.load(); }
    void SetStepMode(bool on) { FStepMode = on; }

    // Opens or closes input device device (0..7; other numbers are ignored).
    // A device that will not open stays closed, silently.
    void SetDeviceOpen(int device, bool open);
    bool DeviceOpen(int device) const;
    // True while open input device device is lost: the sound server it
    // receives through has stopped (it comes back by itself when that returns).
    bool DeviceLost(int device) const;
    void CloseAllDevices();

    // Song time in milliseconds at which the next recording begins (the
    // player's time when the record command starts it). A recording keeps
    // the value it started with: writing it while recording changes only
    // the next take, so a second Record cannot shift a take's later notes.
    int32_t RecordStartTime() const { return FRecordStartTime; }
    void SetRecordStartTime(int32_t ms) { FRecordStartTime = ms; }

    // The count-in of the next take: its time stamps' first leadMs
    // milliseconds come before the take. A message stamped less than
    // toleranceMs before the count-in's end is recorded at the take's first
    // tick (that of RecordStartTime); one stamped earlier is dropped. 0 and
    // 0 for none. A recording keeps the values it started with.
    void SetCountIn(int32_t leadMs, int32_t toleranceMs)
    {
        FCountInLeadMs = std::max(leadMs, 0);
        FCountInToleranceMs = std::max(toleranceMs, 0);
    }
    // The loop the next recording is played in, from startTick to endTick
    // of the song (endTick after startTick; anything else for none). Each
    // pass of the loop goes into a take of its own, named one number on
    // from the last ("Take 2", "Take 3", ...): the first from
    // RecordStartTime to the loop end, each further one from the loop start
    // to its end, by the time stamps against the song's tempo map. A pass's
    // take is filed at the end of Takes by FileLoopPasses, the last one when
    // recording stops; notes held over the loop end are closed there.
    void SetLoop(int32_t startTick, int32_t endTick)
    {
        FLoopStartTick = startTick;
        FLoopEndTick = endTick;
    }
    // The player has jumped back passes times since recording began: files
    // the takes of every pass before pass number passes (counting the first
    // as 0), in order. User-interface thread.
    void FileLoopPasses(int passes);

    // Starts recording a new take into song's tempo map, or stops and files
    // the take at the end of Takes. Nothing when already in that state.
    // Starting restarts every open device, so time stamps count from now;
    // EConvertError when NextTakeName fails (recording does not start).
    // Stopping waits for a notification in progress.
    void SetRecording(bool on, TMidiData *song);
    bool Recording() const;

    // The most events a take started from now on can hold (its meta events
    // included), at least 4; TakeCapacity unless changed.
    void SetTakeCapacity(int events) { FTakeCapacity = std::max(events, 4); }
    // Channel messages of the current (or, after it stopped, the last) take
    // that were not recorded because the take was full; 0 while it is not.
    int DroppedMessages() const;

    // The song's resolution changed from ticks per quarter note from to to:
    // every take, the one being recorded too, keeps its places in the
    // music, and what is recorded from now on is counted in the new ticks.
    // Called under the song lock.
    void ScaleTakes(int32_t from, int32_t to);

    // Controller whose value selects a bank on the device the takes are
    // echoed to (-1: banks are not selected by a controller). A take's
    // first such controller becomes its bank, as its first program change
    // becomes its program.
    void SetBankController(int controller) { FBankController = controller; }
    int BankController() const { return FBankController.load(); }

    // Whether take holds anything played (a channel message).
    static bool HasRecorded(const TMidiTrackStream &take);

    // The filed takes, in recording order; owned by the input.
    int TakeCount() const { return int(FTakes.size()); }
    TMidiTrackStream *Takes(int index) const;
    // Frees take index; the caller has first removed any output playing it.
    void DeleteTake(int index);
    // Removes take index from the list and hands it over (nullptr when there
    // is no such take); the caller has first removed any output playing it.
    std::unique_ptr<TMidiTrackStream> ReleaseTake(int index);
    // "Take " and one more than the largest number among the takes named
    // "Take <number>" (1 when there are none), and than the number of any
    // take with something in it that has left the list (added to the song
    // or deleted) since ForgetTakeNumbers: numbers go on within a song.
    // EConvertError for a take named "Take " followed by something other
    // than a whole number.
    std::string NextTakeName() const;
    // A new song: numbering starts again from the takes listed.
    void ForgetTakeNumbers() { FUsedTakeNumber = 0; }

    TMessageEvent OnStepData;
    TSysexEvent OnSysexData;
    // Timing clock (F8) and active sensing (FE).
    TMessageEvent OnSystemMessage;
    // The take being recorded has stopped: it was full. Raised once per take,
    // at once; later messages are only echoed and counted as dropped.
    std::function<void(TMidiInput *sender)> OnTakeFull;

    // One short message from device (status in the lowest byte), stamped in
    // milliseconds since the device was started. Runs on the input thread;
    // public for tests that bypass the devices.
    void HandleShort(uint32_t message, uint32_t timeMs);
    // Device device's time stamp timeMs, counted from when recording began.
    uint32_t StampSinceRecordStart(int device, uint32_t timeMs) const;
    // One whole system-exclusive message. One longer than the 16-bit length
    // OnSysexData takes is refused whole.
    void HandleSysex(const uint8_t *data, size_t length);

private:
    void RecordMessage(const TEventData &data, uint32_t timeMs);
    int32_t TickOfTime(int32_t ms);
    bool TakeHasRoom(const TEventData &data) const;
    void StopFullTake(int32_t tick);
    void Post(std::function<void(TMidiInput &)> task);
    void RestartDevices();
    std::unique_ptr<TMidiOutputPort> ReleaseEcho();
    int64_t NextTakeNumber() const;
    // A take that held something leaves the list: its number stays used.
    void NoteTakeNumber(const TMidiTrackStream &take);
    std::unique_ptr<TMidiTrackStream> NewTake(const std::string &name) const;
    // Under the record mutex: closes the take of the pass under way and
    // begins the one of pass.
    void BeginPassTake(int pass);
    void ResetTakeState();

    std::shared_ptr<TLock> FSendLock = std::make_shared<TLock>();
    TPostToUi FPostToUi;

    std::unique_ptr<TMidiOutputPort> FEchoOutput;
    std::atomic<int> FChannelOverride{-1};
    std::atomic<bool> FStepMode{false};
    std::array<std::unique_ptr<IMidiInputDevice>, MaxDevices> FDevices;

    // The recording state, shared with the input thread under FRecordMutex.
    mutable std::mutex FRecordMutex;
    bool FRecording = false;
    bool FTakeHasChannel = false;
    bool FTakeHasProgram = false;
    bool FTakeHasBank = false;
    std::atomic<int> FBankController{0};
    // The largest number of a take that held something and has left the list.
    int64_t FUsedTakeNumber = 0;
    bool FTakeFull = false;
    int FDropped = 0;
    int FTakeCapacity = TakeCapacity;
    // Notes sounding in the current take, per channel and note, and in all.
    std::array<uint32_t, 16 * 128> FOpenNotes{};
    int FOpenNoteCount = 0;
    // Track 0 and its event count when the record position last read it: an
    // edit of the tempo track makes the position read it again from the start.
    const TMidiTrackStream *FMapTrack = nullptr;
    int FMapEventCount = -1;
    std::unique_ptr<TMidiPosition> FRecordPosition;
    std::unique_ptr<TMidiTrackStream> FCurrentTake;
    int32_t FTakeStartTime = 0; // RecordStartTime when the take began
    int32_t FRecordStartTime = 0;
    // When the recording began (its devices restarted): a device opened
    // later stamps its messages from its own start, that much later.
    std::optional<std::chrono::steady_clock::time_point> FTakeStartClock;
    std::array<std::chrono::steady_clock::time_point, MaxDevices> FDeviceStarted{};
    int32_t FCountInLeadMs = 0;
    int32_t FCountInToleranceMs = 0;
    int32_t FLoopStartTick = 0;
    int32_t FLoopEndTick = 0;
    // The recording's count-in and loop, as it started.
    int32_t FTakeLeadMs = 0;
    int32_t FTakeToleranceMs = 0;
    bool FTakeLoops = false;
    int32_t FTakeLoopStartMs = 0;
    int32_t FTakeLoopEndMs = 0;
    int32_t FTakeLoopStartTick = 0;
    int32_t FTakeLoopEndTick = 0;
    int FPass = 0;              // pass of the loop the current take records
    int64_t FFirstTakeNumber = 1;
    int FTakeOutputPort = NoEcho;
    // Takes of loop passes that ended, still to be filed.
    std::vector<std::unique_ptr<TMidiTrackStream>> FEndedTakes;

    std::vector<std::unique_ptr<TMidiTrackStream>> FTakes;
    // Lets handler events queued for the user-interface thread notice that
    // the input is gone.
    std::shared_ptr<TMidiInput *> FAlive;
};
