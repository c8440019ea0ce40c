// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/unitLoopPlaces.h"

#include "engine/cmpMidiPosition.h"
#include "engine/unitBarPlaces.h"
#include "model/cmpMidiData.h"
#include "model/unitExceptions.h"

#include <algorithm>
#include <cctype>
#include <limits>

namespace {
// A whole number of at most nine digits, nothing else.
bool ParseWhole(const std::string &text, int32_t &value)
{
    // Turns places typed as text into zero-based bars, beats and ticks, and a pair of places into
    // a checked tick range. ParseBarPlace reports bad text by returning nothing, while the tick
    // functions throw EQuarvel with the place written back in its one-based form. LoopTicksInSong
    // builds on LoopTicks and adds the limit from SongEndBarLine.
    if (text.empty() || text.size() > 9)
        return false;
    value = 0;
    for (char c : text) {
        // The cast matters because isdigit is undefined for negative char values, which bytes
        // above 127 can be.
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return false;
        // Nine digits reach at most 999999999, so this cannot overflow an int32_t.
        value = value * 10 + (c - '0');
    }
    return true;
}

std::string PlaceText(const TBarPlace &place)
{
    return std::to_string(place.Bar + 1) + ":" + std::to_string(place.Beat + 1) + ":" + std::to_string(place.Tick);
}
} // namespace

std::optional<TBarPlace> ParseBarPlace(const std::string &text)
{
    // Parts left out keep these defaults, so "5" reads as 5:1:0 and becomes bar 4, beat 0, tick 0.
    int32_t parts[3] = {0, 1, 0};
    size_t start = 0;
    for (int part = 0; part < 3; ++part) {
        const size_t colon = text.find(':', start);
        const std::string piece = text.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        // An empty piece fails too, so "5:" and "5::0" are refused.
        if (!ParseWhole(piece, parts[part]))
            return std::nullopt;
        if (colon == std::string::npos)
            break;
        if (part == 2)
            return std::nullopt; // a fourth part
        start = colon + 1;
    }
    if (parts[0] < 1 || parts[1] < 1)
        return std::nullopt;
    return TBarPlace{parts[0] - 1, parts[1] - 1, parts[2]};
}

std::pair<int32_t, int32_t> LoopTicks(TMidiData *song, const TLoopPlaces &loop)
{
    // loop.Set is not looked at here; the two places are used as they stand.
    const std::optional<int32_t> from = TickOfPlace(song, loop.From.Bar, loop.From.Beat, loop.From.Tick);
    if (!from)
        throw EQuarvel("The song has no place " + PlaceText(loop.From));
    const std::optional<int32_t> to = TickOfPlace(song, loop.To.Bar, loop.To.Beat, loop.To.Tick);
    if (!to)
        throw EQuarvel("The song has no place " + PlaceText(loop.To));
    if (*to <= *from)
        throw EQuarvel("The loop must end after it starts");
    return {*from, *to};
}

namespace {
// The tick of the bar line at or after the song's last event.
int32_t SongEndBarLine(TMidiData *song)
{
    // Looks only at each track's final event, which relies on events being in time order. With no
    // events at all, last stays 0.
    int32_t last = 0;
    for (int i = 0; i < song->TrackCount(); ++i) {
        const TMidiTrackStream *track = song->GetTrack(i);
        if (track->EventCount() > 0)
            last = std::max(last, track->GetEvent(track->EventCount() - 1)->Time);
    }
    TMidiPosition position;
    position.SetMidiData(song);
    position.Seek(last);
    // In 4/4 with 480 ticks per beat, a last event at 1920 is already on a bar line and gives
    // 1920; one at 2000 gives the next line, 3840.
    if (position.Beat() == 0 && position.Tick() == 0)
        return last;
    // If the next bar line has no tick, the largest tick stands in, which in effect lifts the
    // limit.
    return TickOfPlace(song, position.Bar() + 1, 0, 0).value_or(std::numeric_limits<int32_t>::max());
}
} // namespace

std::pair<int32_t, int32_t> LoopTicksInSong(TMidiData *song, const TLoopPlaces &loop)
{
    const std::pair<int32_t, int32_t> ticks = LoopTicks(song, loop);
    const int32_t end = SongEndBarLine(song);
    // A start on the closing bar line is refused, but an end there is allowed: with the end at
    // 3840, a loop from 1920 to 3840 passes.
    if (ticks.first >= end)
        throw EQuarvel("The song has no place " + PlaceText(loop.From));
    if (ticks.second > end)
        throw EQuarvel("The song has no place " + PlaceText(loop.To));
    return ticks;
}
