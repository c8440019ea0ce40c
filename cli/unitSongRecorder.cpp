// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/unitSongRecorder.h"

#include "cli/unitLostDevices.h"
#include "cli/unitSongPlayer.h"

#include "engine/cmpMetronome.h"
#include "engine/cmpMidiInput.h"
#include "engine/cmpMidiOutput.h"
#include "engine/cmpMidiPlayer.h"
#include "engine/cmpTrackOutputs.h"
#include "model/cmpMidiData.h"
#include "model/unitStreams.h"

#include <chrono>
#include <ostream>

namespace {

constexpr int FormatByte = 9; // low byte of the format word of "MThd"

// Appends the take to the song as its last track, as it was recorded: its
// name and its channel messages, however many.
void AppendTake(TMidiData &song, std::unique_ptr<TMidiTrackStream> take)
{
    if (song.TrackCount() == 0)
        song.AddTrack(0); // the control track a format-1 file begins with
    song.AppendTrack(std::move(take));
}

// Writes the song as a format-1 file; a song read as format 0 becomes
// format 1 now that it has a second track. The file is replaced only once
// it has been written whole.
void WriteFormat1(TMidiData &song, const std::string &fileName)
{
    TMemoryStream bytes;
    song.SaveToStream(bytes);
    uint8_t *memory = bytes.Memory();
    if (bytes.GetSize() > FormatByte && memory[FormatByte - 1] == 0 && memory[FormatByte] == 0)
        memory[FormatByte] = 1;
    TSafeFileStream file(fileName);
    file.WriteBuffer(memory, bytes.GetSize());
    file.Commit();
}

} // namespace

int RecordSong(const TSongRecorderOptions &options, const std::atomic<bool> &interrupted, std::ostream &err)
{
    TMidiData song;
    TTrackOutputs outputs;
    TUiQueue queue;
    // Declared before the player, which silences the metronome as it goes.
    TMidiOutputPort clickPort;
    TMetronome metronome;
    TMidiPlayer player;
    TMidiInput input;
    try {
        if (options.SongFile.empty()) {
            // Silence at 120 beats per minute in 4/4, written into the file
            // so that other programs read the take's ticks with our timing.
            song.New();
            song.SetPPQN(TMidiPosition::DefaultPPQN);
            song.AddTrack(0);
            const uint8_t tempo[3] = {0x07, 0xA1, 0x20};
            const uint8_t meter[4] = {4, 2, 24, 8};
            song.GetTrack(0)->SetName("Control");
            song.GetTrack(0)->InsertMetaEvent(0, Midi::MetaTempo, tempo, 3);
            song.GetTrack(0)->InsertMetaEvent(0, Midi::MetaTimeSignature, meter, 4);
        } else {
            song.SetFileName(options.SongFile);
            song.SetActive(true);
        }
        outputs.SetDefaultOutputPort(options.Port);
        outputs.SetMidiData(&song);
        outputs.SetActive(true);
        player.SetTimerPeriod(1);
        player.SetTimerResolution(4);
        player.SetPostToUi(queue.Poster());
        player.SetTrackOutputs(&outputs);
        player.SetMidiInput(&input);
        if (options.Loop.Set) {
            const std::pair<int32_t, int32_t> loop = LoopTicks(&song, options.Loop);
            player.SetLoop(loop.first, loop.second);
            player.SetLooping(true);
            input.SetLoop(loop.first, loop.second);
            // Each pass's take is filed as the pass ends.
            player.OnLoopPass = [&input](TMidiPlayer *sender) { input.FileLoopPasses(sender->LoopPasses()); };
        }
        if (options.Metronome || options.CountInBars > 0) {
            clickPort.SetPortId(options.Port);
            clickPort.SetActive(true);
            metronome.SetPort(&clickPort);
            metronome.SetEnabled(options.Metronome);
            metronome.SetRecording(true);
            player.SetMetronome(&metronome);
        }
        // Without a song, or with a length of its own, the recording decides the end.
        player.SetStopAtEnd(!options.SongFile.empty() && options.Seconds < 0);
        input.SetSendLock(player.SharedLock());
        input.SetPostToUi(queue.Poster());
        input.SetTakeCapacity(options.TakeCapacity);
        input.OnTakeFull = [&err](TMidiInput *) {
            err << "The take is full: what is played from now on is not recorded\n" << std::flush;
        };
        input.SetEchoPort(options.Port);

        player.PlayWithCountIn(options.CountInBars);
        input.SetRecordStartTime(player.Time());
        // The take starts after the count-in; a note a quarter of a beat
        // early for its first beat still counts as on it.
        input.SetCountIn(int32_t(player.CountInUs() / 1000), int32_t(player.CountInBeatUs() / 4000));
        input.SetRecording(true, &song);
        // Opened last, so that its time stamps count from the start of the take.
        input.SetDeviceOpen(options.Input, true);
        if (!input.DeviceOpen(options.Input))
            throw EQuarvel("Unable to open input " + std::to_string(options.Input));
    } catch (const EMidiOutputPort &) {
        err << OutputFailureText(options.Port) << "\n";
        return 1;
    } catch (const std::exception &e) {
        err << e.what() << "\n";
        return 1;
    }

    const auto start = std::chrono::steady_clock::now();
    const auto limit = std::chrono::seconds(options.Seconds < 0 ? 0 : options.Seconds);
    // A device lost (its JACK server stopped) ends the recording at once;
    // what was recorded until then is still written.
    std::string lost;
    while (!interrupted.load() && player.State() != TMidiPlayer::psStopped) {
        if (options.Seconds >= 0 && std::chrono::steady_clock::now() - start >= limit)
            break;
        lost = LostInputMessage(input, options.Input);
        if (lost.empty())
            lost = LostOutputMessage(outputs, clickPort.Active() ? &clickPort : nullptr);
        if (!lost.empty()) {
            err << lost << "\n" << std::flush;
            break;
        }
        queue.WaitAndProcess(std::chrono::milliseconds(10));
    }

    input.CloseAllDevices();
    input.SetRecording(false, nullptr);
    player.Stop();
    try {
        while (input.TakeCount() > 0)
            AppendTake(song, input.ReleaseTake(0));
        WriteFormat1(song, options.OutputFile);
    } catch (const std::exception &e) {
        err << e.what() << "\n";
        return 1;
    }
    // The notice may still wait in the queue when the take filled up last.
    queue.ProcessPending();
    if (const int dropped = input.DroppedMessages(); dropped > 0) {
        err << dropped << (dropped == 1 ? " message was" : " messages were") << " dropped: the take was full\n";
        return 1;
    }
    return lost.empty() ? 0 : 1;
}
