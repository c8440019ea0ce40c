// SPDX-License-Identifier: GPL-3.0-or-later
// A large generated song for the benchmarks: 16 tracks of about 95,000
// events each (notes with running status, controllers, pitch bends, some
// system exclusive) and a tempo map of a few hundred changes in track 0.
#pragma once

#include "model/cmpMidiData.h"

#include <string>

// Track 0 gets the tempo changes and the time signature; each later track is then filled from
// formulas on the step i and the track number t, so equal arguments give the same events on every
// run. tracks includes track 0: the default of 16 leaves 15 note tracks.
inline void BuildBenchSong(TMidiData &song, int tracks = 16, int eventsPerTrack = 95000)
{
    song.SetActive(false);
    song.SetFileName("");
    song.SetActive(true);
    song.SetPPQN(480);
    song.AddTrack(0);
    TMidiTrackStream *control = song.GetTrack(0);
    for (int i = 0; i < 400; ++i) {
        int usPerQuarter = 400000 + (i % 50) * 4000;
        // Highest byte first: 400000 is 0x061A80 and is stored as 06 1A 80.
        uint8_t tempo[3] = {uint8_t(usPerQuarter >> 16), uint8_t(usPerQuarter >> 8), uint8_t(usPerQuarter)};
        control->InsertMetaEvent(i * 1920, Midi::MetaTempo, tempo, 3);
    }
    uint8_t signature[4] = {4, 2, 24, 8};
    // The second byte is a power of two, so 4, 2 means 4/4: at 480 ticks per quarter a bar lasts
    // 1920 ticks, the spacing of the tempo changes.
    control->InsertMetaEvent(0, Midi::MetaTimeSignature, signature, 4);
    for (int t = 1; t < tracks; ++t) {
        song.AddTrack(t);
        TMidiTrackStream *track = song.GetTrack(t);
        track->SetName("Track " + std::to_string(t));
        uint8_t channel = uint8_t((t - 1) % 16);
        track->BeginUpdate();
        int time = 0;
        int added = track->EventCount();
        // A note adds two events, so stopping at one below the target keeps the count from passing
        // it: 94998 plus a note gives 95000.
        for (int i = 0; added < eventsPerTrack - 1; ++i) {
            time += 30 + (i * 7 + t) % 60;
            int kind = i % 20;
            if (kind < 16) {
                // A pitch comes back after 12 steps, at least 360 ticks later, when its 100-tick
                // note has already ended.
                uint8_t note = uint8_t(36 + (i * 5 + t) % 60);
                track->InsertEvent(time, TEventData(uint8_t(0x90 | channel), note, 90), 0);
                // Velocity 0 ends the note under the same status byte, which is what lets running
                // status apply.
                track->InsertEvent(time + 100, TEventData(uint8_t(0x90 | channel), note, 0), 0);
                added += 2;
            } else if (kind < 18) {
                track->InsertEvent(time, TEventData(uint8_t(0xB0 | channel), 7, uint8_t(i % 128)), 0);
                ++added;
            } else if (kind == 18) {
                track->InsertEvent(time, TEventData(uint8_t(0xE0 | channel), 0, uint8_t(i % 128)), 0);
                ++added;
            } else if (i % 2000 == 19) {
                uint8_t body[8] = {0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7};
                TEventData sysex;
                sysex.Status = Midi::Sysex;
                sysex.DataBlock = track->NewDataBlock(body, 8);
                track->InsertEvent(time, sysex, 8);
                ++added;
            }
        }
        track->EndUpdate();
    }
}

// Track 0's events count too; a song without tracks gives 0.
inline int64_t SongEventCount(const TMidiData &song)
{
    int64_t events = 0;
    for (int t = 0; t < song.TrackCount(); ++t)
        events += song.GetTrack(t)->EventCount();
    return events;
}
