// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/unitSongPlayer.h"

#include "engine/cmpMidiPlayer.h"
#include "engine/cmpTrackOutputs.h"
#include "model/cmpMidiData.h"

#include <ostream>

// Plays one song on the calling thread until the player stops or interrupted is set, running the
// tasks the player posts to the queue meanwhile. Returns 1, with the message on err, when loading
// or opening the outputs throws; an interrupted run still returns 0.
int PlaySong(const TSongPlayerOptions &options, const std::atomic<bool> &interrupted, std::ostream &err)
{
    TMidiData song;
    TTrackOutputs outputs;
    TUiQueue queue;
    try {
        song.SetFileName(options.FileName);
        song.SetActive(true);
        outputs.SetDefaultOutputPort(options.Port);
        outputs.SetMidiData(&song);
        outputs.SetActive(true);
    } catch (const std::exception &e) {
        err << e.what() << "\n";
        return 1;
    }
    // Declared last, so it is destroyed before the queue and outputs it points to.
    TMidiPlayer player;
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
        queue.WaitAndProcess(std::chrono::milliseconds(20));
    }
    return 0;
}
