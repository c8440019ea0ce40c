// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/cmpMidiPlayer.h"
#include "engine/cmpTrackOutputs.h"
#include "platform/unitSoftSynth.h"
#include "songFixtures.h"
#include "wavReader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

// A short song played by the real-time player through the built-in
// synthesizer, rendered into a WAV file: sound must start near each note's
// time, and the file must be quiet where the song is.
TEST(SynthPlayback, SoundFollowsTheSong)
{
    std::string path = (std::filesystem::temp_directory_path() /
                        ("quarvel-song-" + std::to_string(getpid()) + ".wav")).string();
    setenv("QUARVEL_SYNTH_WAV", path.c_str(), 1);
    SetMidiService(CreateSoftSynthService());
    {
        // 100 ticks per quarter at 500 ms per quarter: 5 ms per tick.
        TTestSong song(100, 2);
        song.Tempo(0, 500000);
        song.Short(1, 0, 0xC0, 0); // piano
        song.Short(1, 60, 0x90, 60, 120);   // 300 ms
        song.Short(1, 90, 0x80, 60, 0);    // 450 ms
        song.Short(1, 500, 0x90, 67, 120);  // 2500 ms
        song.Short(1, 530, 0x80, 67, 0);   // 2650 ms
        song.Short(1, 600, 0xB0, 7, 100);  // 3000 ms: the song ends here
        TTrackOutputs outputs;
        outputs.SetMidiData(&song.Data);
        outputs.SetActive(true); // opens the synthesizer: the WAV file starts now
        TUiQueue queue;
        TMidiPlayer player;
        player.SetTimerResolution(4);
        player.SetPostToUi(queue.Poster());
        player.SetTrackOutputs(&outputs);
        player.SetPlay(true);
        for (int i = 0; i < 500 && player.State() != TMidiPlayer::psStopped; ++i)
            queue.WaitAndProcess(std::chrono::milliseconds(20));
        ASSERT_EQ(player.State(), TMidiPlayer::psStopped);
        outputs.SetActive(false);
    }
    SetMidiService(nullptr);
    unsetenv("QUARVEL_SYNTH_WAV");

    TWav wav;
    ReadWav(path, wav);
    std::filesystem::remove(path);
    constexpr int Quiet = 16, Loud = 1000;
    auto peak = [&](double from, double to) { return wav.Peak(wav.FrameAt(from), wav.FrameAt(to)); };
    ASSERT_GT(wav.FrameAt(3.0), wav.FrameAt(2.9)) << "the file is shorter than the song";
    EXPECT_LE(peak(0.0, 0.28), Quiet);   // before the first note
    EXPECT_GE(peak(0.30, 0.50), Loud);   // the first note
    double onset = double(wav.FirstLouderThan(Quiet)) / wav.SampleRate;
    EXPECT_NEAR(onset, 0.30, 0.1);
    EXPECT_LE(peak(1.8, 2.45), Quiet);   // the rest between the notes, after the first note's tail
    EXPECT_GE(peak(2.50, 2.65), Loud);   // the second note
}
