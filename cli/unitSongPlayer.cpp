// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/unitSongPlayer.h"

#include "cli/unitLostDevices.h"

#include "engine/cmpMetronome.h"
#include "engine/cmpMidiOutput.h"
#include "engine/cmpMidiPlayer.h"
#include "engine/cmpTrackOutputs.h"
#include "model/cmpMidiData.h"
#include "platform/unitMidiService.h"
#include "platform/unitSoftSynth.h"

#include <ostream>

// Hands the service's name for the port to the overload below, which takes an empty name to mean
// that no such device exists.
std::string OutputFailureText(int port) { return OutputFailureText(port, MidiService().OutputName(port)); }

std::string OutputFailureText(int port, const std::string &name)
{
    const std::string text = "Unable to open port " + (name.empty() ? std::to_string(port) : name) + ": ";
    if (name.empty())
        return text + "there is no such device (see quarvel --list-devices)";
    // The soundfont is blamed only when the search finds none and the synthesizer's own setting is
    // not one either; otherwise the general text at the end applies.
    if (name == SoftSynthName && FindSoundFont().empty() && !IsSoundFont(SoftSynthSoundFont())) {
        // The synthesizer has nothing to play with: that is what the user can mend.
        std::string folders;
        // The separator goes before every folder but the first, giving "a, b" with no trailing
        // comma.
        for (const std::string &folder : StandardSoundFontFolders())
            folders += (folders.empty() ? "" : ", ") + folder;
        return text + "no General MIDI soundfont found; install one (looked for in " + folders + ")";
    }
    return text + "the device cannot play (no audio output, or the device is busy or gone)";
}

// Loads the song, opens the outputs, then starts the player and serves its queue on this thread
// until it stops. The locals are destroyed in reverse order, so the player goes before the
// metronome, ports, queue and song it was given.
int PlaySong(const TSongPlayerOptions &options, const std::atomic<bool> &interrupted, std::ostream &err)
{
    TMidiData song;
    TTrackOutputs outputs;
    TUiQueue queue;
    TMidiOutputPort clickPort;
    TMetronome metronome;
    std::pair<int32_t, int32_t> loop;
    try {
        song.SetFileName(options.FileName);
        song.SetActive(true);
        // Bar places become ticks only here, because the conversion needs the loaded song.
        if (options.Loop.Set)
            loop = LoopTicksInSong(&song, options.Loop);
        outputs.SetDefaultOutputPort(options.Port);
        outputs.SetMidiData(&song);
        outputs.SetActive(true);
        if (options.Metronome) {
            clickPort.SetPortId(options.Port);
            clickPort.SetActive(true);
            metronome.SetPort(&clickPort);
            metronome.SetEnabled(true);
        }
    } catch (const EMidiOutputPort &) {
        err << OutputFailureText(options.Port) << "\n";
        return 1;
    } catch (const std::exception &e) {
        err << e.what() << "\n";
        return 1;
    }
    TMidiPlayer player;
    player.SetMetronome(&metronome);
    if (options.Loop.Set) {
        player.SetLoop(loop.first, loop.second);
        player.SetLooping(true);
    }
    player.SetTimerPeriod(1);
    player.SetTimerResolution(4);
    player.SetTempoPercent(options.TempoPercent);
    player.SetPostToUi(queue.Poster());
    player.SetTrackOutputs(&outputs);
    // Started last, once the loop, tempo, queue and outputs are all set.
    player.SetPlay(true);
    while (player.State() != TMidiPlayer::psStopped) {
        if (interrupted.load()) {
            player.Stop();
            // An interrupt leaves through the normal exit and returns 0, unlike a lost device,
            // which returns 1.
            break;
        }
        // Nobody hears the rest of the song: say so instead of playing on.
        if (const std::string lost = LostOutputMessage(outputs, options.Metronome ? &clickPort : nullptr);
            !lost.empty()) {
            player.Stop();
            err << lost << "\n";
            return 1;
        }
        // Work posted by the player runs here, on the calling thread; the 20 ms wait also sets how
        // soon an interrupt or a lost device is noticed when nothing is posted.
        queue.WaitAndProcess(std::chrono::milliseconds(20));
    }
    return 0;
}
