// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/unitTrackEdits.h"

#include "engine/cmpMidiPosition.h"
#include "engine/unitBarPlaces.h"
#include "model/cmpMidiData.h"
#include "model/unitMidiTrackStream.h"

#include <string>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace {

constexpr int64_t LastTick = std::numeric_limits<int32_t>::max();

bool IsEndOfTrack(const TMidiTrackStream &track, const TTrackEvent &event)
{
    if (event.Data.Status != Midi::Meta || event.DataLength < 1)
        return false;
    const uint8_t *block = track.BlockData(&event);
    return block && block[0] == Midi::MetaEndOfTrack;
}

// A note-on that a later note-off of the track ends.
bool IsPairedNoteOn(const TMidiTrackStream &track, const TTrackEvent &event)
{
    if (event.Data.Status >= 0xF0 || !Midi::IsNoteOn(event.Data))
        return false;
    const TTrackEvent *off = track.Partner(&event);
    return off && track.EventIndex(off) > track.EventIndex(&event);
}

// A note-off that ends an earlier note-on of the track.
bool IsPairedNoteOff(const TMidiTrackStream &track, const TTrackEvent &event)
{
    if (event.Data.Status >= 0xF0 || !Midi::IsNoteOff(event.Data))
        return false;
    const TTrackEvent *on = track.Partner(&event);
    return on && track.EventIndex(on) < track.EventIndex(&event);
}

// What an edit of the range [start, end) touches: every event in the range,
// or every event when the range is empty, never the end of track.
struct TRangeFilter
{
    int32_t Start;
    int32_t End;
    bool Whole() const { return End <= Start; }
    bool Holds(int32_t time) const { return Whole() || (time >= Start && time < End); }
};

// Every record of the track: in the range, and the one its note-on pairs with.
struct TSelection
{
    std::vector<bool> Chosen;   // the event is edited itself
    std::vector<int> PartnerOf; // for chosen paired note-ons: the note-off's index; -1 otherwise
};

TSelection Select(const TMidiTrackStream &track, const TRangeFilter &range)
{
    const int count = track.EventCount();
    TSelection selection;
    selection.Chosen.assign(size_t(count), false);
    selection.PartnerOf.assign(size_t(count), -1);
    for (int i = 0; i < count; ++i) {
        const TTrackEvent &event = *track.GetEvent(i);
        if (!range.Holds(event.Time) || (i == count - 1 && IsEndOfTrack(track, event)))
            continue;
        // The end of a note goes with its start, never on its own.
        if (IsPairedNoteOff(track, event))
            continue;
        selection.Chosen[size_t(i)] = true;
        if (IsPairedNoteOn(track, event))
            selection.PartnerOf[size_t(i)] = track.EventIndex(track.Partner(&event));
    }
    return selection;
}

bool IsHeadMeta(const TTrackEvent &event)
{
    return event.Data.Status == Midi::Meta && event.Time == 0;
}

// An event at tick 0 that sets the track up rather than plays in it: a
// meta or system exclusive event, a program, a controller (bank selects
// too), a pitch bend or channel pressure. Notes and key pressure play.
bool IsSetUp(const TTrackEvent &event)
{
    if (event.Time != 0)
        return false;
    if (event.Data.Status >= 0xF0)
        return true;
    const uint8_t kind = event.Data.Status & 0xF0;
    return kind != Midi::NoteOn && kind != Midi::NoteOff && kind != Midi::KeyPressure;
}

// old moved strength percent of the way to target, to the nearest tick.
int64_t Towards(int64_t old, int64_t target, int strength)
{
    const int64_t way = (target - old) * strength;
    return old + (way >= 0 ? (way + 50) / 100 : -((-way + 50) / 100));
}

} // namespace

bool Quantize(TMidiTrackStream &track, const TBarMap &map, int32_t start, int32_t end,
              const TQuantizeOptions &options)
{
    const int count = track.EventCount();
    if (options.Grid == TGridKind::Off || count == 0)
        return false;
    const int strength = std::clamp(options.Strength, 0, 100);
    const int swing = std::clamp(options.Swing, 0, 75);
    const TSelection selection = Select(track, {start, end});
    std::vector<int32_t> times(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        times[size_t(i)] = track.GetEvent(i)->Time;
    bool moved = false;
    for (int i = 0; i < count; ++i) {
        if (!selection.Chosen[size_t(i)])
            continue;
        const TTrackEvent &event = *track.GetEvent(i);
        const int64_t on = event.Time;
        const int off = selection.PartnerOf[size_t(i)];
        if (off < 0) {
            // Not a note: only Every Event moves it.
            if (options.Target != TQuantizeTarget::EveryEvent || IsHeadMeta(event))
                continue;
            times[size_t(i)] = int32_t(std::clamp<int64_t>(Towards(on, map.NearestLine(on, options.Grid, swing), strength), 0, LastTick));
            continue;
        }
        const int64_t offTime = track.GetEvent(off)->Time;
        const int64_t startLine = map.NearestLine(on, options.Grid, swing);
        const int64_t newOn = std::clamp<int64_t>(Towards(on, startLine, strength), 0, LastTick - 1);
        int64_t newOff;
        if (options.Target == TQuantizeTarget::NoteStarts) {
            newOff = offTime + (newOn - on);
        } else {
            int64_t endLine = map.NearestLine(offTime, options.Grid, swing);
            if (endLine <= startLine)
                endLine = map.NextLine(startLine, options.Grid, swing);
            newOff = Towards(offTime, endLine, strength);
        }
        newOff = std::clamp<int64_t>(std::max(newOff, newOn + 1), 0, LastTick);
        times[size_t(i)] = int32_t(newOn);
        times[size_t(off)] = int32_t(newOff);
    }
    for (int i = 0; i < count && !moved; ++i)
        moved = times[size_t(i)] != track.GetEvent(i)->Time;
    if (moved)
        track.RetimeEvents(times);
    return moved;
}

int64_t SlideDistance(const TBarMap &map, int32_t tick, int32_t bars, int32_t beats, int32_t ticks)
{
    const TBarMap::TBar bar = map.BarAt(tick);
    return int64_t(bars) * bar.BeatsPerBar * bar.TicksPerBeat + int64_t(beats) * bar.TicksPerBeat + ticks;
}

void Slide(TMidiTrackStream &track, int32_t start, int32_t end, int64_t ticks)
{
    const int count = track.EventCount();
    if (ticks == 0 || count == 0)
        return;
    const TSelection selection = Select(track, {start, end});
    std::vector<int32_t> times(static_cast<size_t>(count));
    std::vector<bool> moves(static_cast<size_t>(count), false);
    for (int i = 0; i < count; ++i) {
        times[size_t(i)] = track.GetEvent(i)->Time;
        if (!selection.Chosen[size_t(i)] || IsSetUp(*track.GetEvent(i)))
            continue;
        moves[size_t(i)] = true;
        if (const int off = selection.PartnerOf[size_t(i)]; off >= 0)
            moves[size_t(off)] = true;
    }
    bool any = false;
    for (int i = 0; i < count; ++i) {
        if (!moves[size_t(i)])
            continue;
        any = true;
        const int64_t time = int64_t(times[size_t(i)]) + ticks;
        if (time < 0)
            throw ETrackEdit("The events cannot be moved before the start of the song");
        if (time > LastTick)
            throw ETrackEdit("The events cannot be moved beyond the end of the song");
        times[size_t(i)] = int32_t(time);
    }
    if (any)
        track.RetimeEvents(times);
}

void Transpose(TMidiTrackStream &track, int32_t start, int32_t end, int semitones, bool leaveDrums)
{
    const int count = track.EventCount();
    if (semitones == 0 || count == 0)
        return;
    const TSelection selection = Select(track, {start, end});
    std::vector<int> changed;
    for (int i = 0; i < count; ++i) {
        if (!selection.Chosen[size_t(i)])
            continue;
        const TEventData &data = track.GetEvent(i)->Data;
        const uint8_t kind = data.Status & 0xF0;
        if (data.Status >= 0xF0 || (kind != Midi::NoteOn && kind != Midi::NoteOff && kind != Midi::KeyPressure))
            continue;
        // A drum's note number picks the instrument, not the pitch.
        if (leaveDrums && (data.Status & 0x0F) == DrumChannel)
            continue;
        const int note = data.Data1 + semitones;
        if (note < 0 || note > 127)
            throw ETrackEdit("Transposing would move notes outside 0 to 127");
        changed.push_back(i);
        if (const int off = selection.PartnerOf[size_t(i)]; off >= 0)
            changed.push_back(off);
    }
    if (changed.empty())
        return;
    for (int i : changed) {
        TEventData &data = track.GetEvent(i)->Data;
        data.Data1 = uint8_t(data.Data1 + semitones);
    }
    track.LinkNotes();
    track.Modified = true;
}

void ChangeVelocity(TMidiTrackStream &track, int32_t start, int32_t end, TVelocityChange change, int amount)
{
    const TSelection selection = Select(track, {start, end});
    bool changed = false;
    for (int i = 0; i < track.EventCount(); ++i) {
        if (!selection.Chosen[size_t(i)])
            continue;
        TEventData &data = track.GetEvent(i)->Data;
        if (data.Status >= 0xF0 || !Midi::IsNoteOn(data))
            continue;
        int64_t velocity = data.Data2;
        switch (change) {
        case TVelocityChange::Set:
            velocity = amount;
            break;
        case TVelocityChange::Add:
            velocity += amount;
            break;
        case TVelocityChange::Scale:
            velocity = (velocity * amount + 50) / 100;
            break;
        }
        const auto value = uint8_t(std::clamp<int64_t>(velocity, 1, 127));
        changed = changed || value != data.Data2;
        data.Data2 = value;
    }
    if (changed)
        track.Modified = true;
}

namespace {

constexpr uint8_t MetaKeySignature = 0x59;

TMidiTrackStream &MapTrack(TMidiData &song)
{
    if (song.TrackCount() == 0)
        throw ETrackEdit("The song has no track for its map");
    return *song.GetTrack(0);
}

// The index of the meta event of type at tick in track, or -1.
int FindMeta(const TMidiTrackStream &track, int32_t tick, uint8_t type)
{
    for (int i = std::max(track.FindEvent(tick, false), 0); i < track.EventCount(); ++i) {
        const TTrackEvent *event = track.GetEvent(i);
        if (event->Time != tick)
            break;
        if (event->Data.Status != Midi::Meta || event->DataLength < 1)
            continue;
        const uint8_t *block = track.BlockData(event);
        if (block && block[0] == type)
            return i;
    }
    return -1;
}

int MetaType(const TMidiTrackStream &track, const TTrackEvent &event)
{
    if (event.Data.Status != Midi::Meta || event.DataLength < 1)
        return -1;
    const uint8_t *block = track.BlockData(&event);
    return block ? block[0] : -1;
}

// Bars of one signature: from Tick, which begins bar Bar, each TicksPerBar long.
struct TBarRun
{
    int64_t Tick = 0;
    int32_t Bar = 0;
    int64_t TicksPerBar = 0;
};

// The bars in force just before tick (the song's first bars from tick 0).
TBarRun RunBefore(TMidiData &song, int32_t tick)
{
    TMidiPosition position;
    position.SetMidiData(&song);
    position.Seek(std::max(tick - 1, 0));
    if (tick == 0)
        position.Reset(); // no signature of the map is in force before the start
    return {position.SignatureTick(), position.SignatureBar(), position.TicksPerBar()};
}

// The times of the map's events when the bars from tick on follow run:
// every signature after tick (time or key) keeps its bar and its place in
// the bar, so that the bars after the change keep their signatures. The
// signatures up to the first time signature after tick are placed in run's
// bars; that one's move carries all later ones, whose bars are measured
// from it. Nothing moves for a run without length. Raises ETrackEdit when a
// signature would pass the last tick.
std::vector<int32_t> SignaturesKeepingTheirBars(TMidiData &song, int32_t tick, const TBarRun &run)
{
    const TMidiTrackStream &map = *song.GetTrack(0);
    const int count = map.EventCount();
    std::vector<int32_t> times(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        times[size_t(i)] = map.GetEvent(i)->Time;
    if (run.TicksPerBar <= 0)
        return times;
    TMidiPosition position;
    position.SetMidiData(&song);
    bool carried = false;
    int64_t shift = 0;
    for (int i = 0; i < count; ++i) {
        const TTrackEvent &event = *map.GetEvent(i);
        const int type = MetaType(map, event);
        if (event.Time <= tick || (type != Midi::MetaTimeSignature && type != MetaKeySignature))
            continue;
        int64_t time;
        if (carried) {
            time = event.Time + shift;
        } else {
            // Its bar and its place in that bar as the map has them now.
            position.Seek(event.Time);
            const int64_t within = int64_t(position.Beat()) * position.TicksPerBeat() + position.Tick();
            time = run.Tick + (int64_t(position.Bar()) - run.Bar) * run.TicksPerBar +
                   std::min<int64_t>(within, run.TicksPerBar - 1);
            if (type == Midi::MetaTimeSignature) {
                carried = true;
                shift = time - event.Time;
            }
        }
        if (time < 0 || time > LastTick)
            throw ETrackEdit("The later signatures would move beyond the end of the song");
        times[size_t(i)] = int32_t(time);
    }
    return times;
}

void MoveSignatures(TMidiData &song, const std::vector<int32_t> &times)
{
    TMidiTrackStream &map = *song.GetTrack(0);
    for (int i = 0; i < map.EventCount(); ++i) {
        if (times[size_t(i)] != map.GetEvent(i)->Time) {
            map.RetimeEvents(times);
            return;
        }
    }
}

void SetSignature(TMidiData &song, int32_t bar, uint8_t type, const std::vector<uint8_t> &bytes)
{
    TMidiTrackStream &map = MapTrack(song);
    const int32_t tick = TickOfBar(song, bar);
    if (type == Midi::MetaTimeSignature) {
        // The bars from tick on take the new signature's length; a
        // signature that cannot lay out bars leaves those before it.
        const int64_t beat = ScaleToBeat(uint32_t(song.PPQN()), bytes[1]);
        const TBarRun run = beat > 0 && bytes[0] > 0 ? TBarRun{tick, bar, beat * bytes[0]} : RunBefore(song, tick);
        MoveSignatures(song, SignaturesKeepingTheirBars(song, tick, run));
    }
    const int existing = FindMeta(map, tick, type);
    if (existing >= 0) {
        TEventData data;
        data.Status = Midi::Meta;
        data.DataBlock = map.NewMetaBlock(type, bytes.data(), uint32_t(bytes.size()));
        map.ReplaceEvent(existing, tick, data, uint32_t(bytes.size() + 1));
    } else {
        map.InsertMetaEvent(tick, type, bytes.data(), uint32_t(bytes.size()));
    }
    map.Modified = true;
}

} // namespace

int32_t TickOfBar(TMidiData &song, int32_t bar)
{
    const std::optional<int32_t> tick = TickOfPlace(&song, bar, 0, 0);
    if (!tick)
        throw ETrackEdit("The song has no bar " + std::to_string(int64_t(bar) + 1));
    return *tick;
}

void SetTimeSignature(TMidiData &song, int32_t bar, int numerator, int exponent)
{
    SetSignature(song, bar, Midi::MetaTimeSignature,
                 {uint8_t(std::clamp(numerator, 1, 255)), uint8_t(std::clamp(exponent, 0, 6)), 24, 8});
}

void SetKeySignature(TMidiData &song, int32_t bar, int sharpsOrFlats, bool minor)
{
    SetSignature(song, bar, MetaKeySignature, {uint8_t(int8_t(std::clamp(sharpsOrFlats, -7, 7))), uint8_t(minor)});
}

bool DeleteSignature(TMidiData &song, int32_t tick, uint8_t type)
{
    TMidiTrackStream &map = MapTrack(song);
    if (FindMeta(map, tick, type) < 0)
        return false;
    // Without it, the bars before it run on up to the next signature.
    if (type == Midi::MetaTimeSignature)
        MoveSignatures(song, SignaturesKeepingTheirBars(song, tick, RunBefore(song, tick)));
    const int index = FindMeta(map, tick, type);
    map.DeleteEvent(index);
    map.Modified = true;
    return true;
}
