// SPDX-License-Identifier: GPL-3.0-or-later
// Plays a song from start to end without any window: the command-line
// player. Routes every track to one output device, runs the real-time player
// and waits, on the calling thread, for the end of the song or an interrupt.
#pragma once

#include "engine/unitLoopPlaces.h"

#include <atomic>
#include <iosfwd>
#include <string>

struct TSongPlayerOptions
{
    std::string FileName;
    int Port = 0;             // output device for every track
    int TempoPercent = 100;   // 1 to 500
    bool Metronome = false;   // clicks on the output device, General MIDI channel 10
    // Plays the loop over and over until interrupted.
    TLoopPlaces Loop;
};

// Returns 0 when the song played to its end or was interrupted, 1 after
// printing the program's message when the song, the device or the loop's
// places fail, or as soon as the device is lost (its JACK server stopped).
// interrupted is polled while playing; setting it stops playback at once
// with every note released.
// What the user is told when output device port will not open: the
// device's name (its number when there is none) and why.
std::string OutputFailureText(int port);
// The same for a device of that name (empty: no such device).
std::string OutputFailureText(int port, const std::string &name);

int PlaySong(const TSongPlayerOptions &options, const std::atomic<bool> &interrupted, std::ostream &err);
