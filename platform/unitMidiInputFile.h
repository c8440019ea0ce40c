// SPDX-License-Identifier: GPL-3.0-or-later
// A script of timed MIDI messages played into a virtual input device, for
// people and programs outside the process (QUARVEL_MIDI_INPUT=FILE). The
// file, a regular file or a named pipe, holds one message a line:
//     <delay in ms> <bytes in hex>        e.g.  "500 90 3c 64"
// Each message is delivered once its delay has passed since the previous
// one of the same writer (the first counts from when the device was first
// started). Blank lines and lines beginning with '#' are skipped, as are
// lines that do not parse. A regular file ends at its end; a named pipe is
// opened again when its writer closes it, so that several scripts can play
// one after another: the first message of each later writer counts from when
// that writer's first data came.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Reads one line of the script. False for a line that holds no message
// (blank, comment, malformed); the delay and bytes are then unspecified.
// The bytes are hex tokens of one or two digits, or longer tokens of an even
// number of digits read two at a time ("903c64").
bool ParseMidiInputLine(const std::string &line, uint32_t &delayMs, std::vector<uint8_t> &bytes);

class TMidiInputFileFeeder
{
public:
    using TClock = std::chrono::steady_clock;
    // When the device was last started, nullopt while it is stopped.
    using TStartedAt = std::function<std::optional<TClock::time_point>()>;
    // Delivers one message that was due at the given time (on the feeder's thread).
    using TDeliver = std::function<void(const uint8_t *data, size_t length, TClock::time_point due)>;

    // Starts the feeder's thread at once; it waits for the device's first
    // start before it reads anything.
    TMidiInputFileFeeder(std::string path, TStartedAt startedAt, TDeliver deliver);
    // Stops and joins the thread; no delivery runs once it returns. Do not
    // destroy a feeder from inside its own delivery.
    ~TMidiInputFileFeeder();
    TMidiInputFileFeeder(const TMidiInputFileFeeder &) = delete;
    TMidiInputFileFeeder &operator=(const TMidiInputFileFeeder &) = delete;

    // True once a regular file has been played to its end (or could not be opened).
    bool Finished() const;
    // How many times the file has been opened so far: a pipe is opened once
    // for each writer.
    int Openings() const;

private:
    struct TState;
    std::unique_ptr<TState> FState;
};
