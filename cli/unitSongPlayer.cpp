// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/unitSongPlayer.h"

#include "cli/unitLostDevices.h"

#include "engine/cmpMetronome.h"
#include "engine/cmpMidiOutput.h"
#include "engine/cmpMidiPlayer.h"
#include "engine/cmpTrackOutputs.h"
#include "model/cmpMidiData.h"

#include <ostream>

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
        if (options.Loop.Set)
            loop = LoopTicks(&song, options.Loop);
        outputs.SetDefaultOutputPort(options.Port);
        outputs.SetMidiData(&song);
        outputs.SetActive(true);
        if (options.Metronome) {
            clickPort.SetPortId(options.Port);
            clickPort.SetActive(true);
            metronome.SetPort(&clickPort);
            metronome.SetEnabled(true);
        }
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
    player.SetPlay(true);
    while (player.State() != TMidiPlayer::psStopped) {
        if (interrupted.load()) {
            player.Stop();
            break;
        }
        // Nobody hears the rest of the song: say so instead of playing on.
        if (const std::string lost = LostOutputMessage(outputs, options.Metronome ? &clickPort : nullptr);
            !lost.empty()) {
            player.Stop();
            err << lost << "\n";
            return 1;
        }
        queue.WaitAndProcess(std::chrono::milliseconds(20));
    }
    return 0;
}
