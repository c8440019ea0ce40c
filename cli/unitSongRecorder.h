// SPDX-License-Identifier: GPL-3.0-or-later
// Records what is played on a MIDI input device without any window: the
// command-line recorder. Plays a song (or nothing) on one output device,
// echoes the input to that device and records it into a take through the
// same input component the main window uses, then writes the song with the
// take added as its last track.
#pragma once

#include "engine/unitLoopPlaces.h"

#include <atomic>
#include <cstdint>
#include <limits>
#include <iosfwd>
#include <string>

struct TSongRecorderOptions
{
    std::string OutputFile;   // the Standard MIDI File written at the end
    std::string SongFile;     // played while recording; empty for silence
    int Input = 0;            // input device recorded (0..7)
    int Port = 0;             // output device for the song and the echo
    // Seconds to record; below 0: until interrupted or, with a song, until
    // the song's end.
    int Seconds = -1;
    // The most events the take may hold; as many as memory allows unless
    // a test asks for less.
    int TakeCapacity = std::numeric_limits<int32_t>::max() / 15;
    bool Metronome = false;   // clicks on the output device, General MIDI channel 10
    // Bars of click before the take starts (at the start of the song).
    int CountInBars = 0;
    // Records in the loop, one take per pass; every take is written.
    TLoopPlaces Loop;
};

// With a loop, each pass of it is a take of its own, written as a track of
// its own in recording order.
// Returns 0 once OutputFile is written (also after an interrupt, with what
// was recorded so far), 1 after printing the program's message when the
// song, a device or the output file fails. A take that fills up is reported
// at once; the file is still written with what the take holds (its notes
// closed where it stopped), and the run returns 1 after saying how many
// messages were dropped. A device that is lost (its JACK server stopped)
// ends the recording at once with its message; the file is written with
// what was recorded and the run returns 1.
int RecordSong(const TSongRecorderOptions &options, const std::atomic<bool> &interrupted, std::ostream &err);
