// SPDX-License-Identifier: GPL-3.0-or-later
// Feeds arbitrary bytes to the song reader and, on the way, to the track
// chunk reader. Whatever loads must save and load again to the same events.
#include "model/cmpMidiData.h"

#include <cstdlib>
#include <cstring>

static void CheckRoundTrip(TMidiData &song)
{
    TMemoryStream saved;
    song.SaveToStream(saved);
    saved.SetPosition(0);
    TMidiData again;
    again.LoadFromStream(saved);
    if (again.TrackCount() != song.TrackCount())
        std::abort();
    for (int t = 0; t < song.TrackCount(); ++t) {
        TMidiTrackStream *a = song.GetTrack(t), *b = again.GetTrack(t);
        if (a->EventCount() != b->EventCount())
            std::abort();
        for (int i = 0; i < a->EventCount(); ++i) {
            const TTrackEvent *x = a->GetEvent(i), *y = b->GetEvent(i);
            if (x->Time != y->Time || x->DataLength != y->DataLength || x->Data.Status != y->Data.Status)
                std::abort();
            if (x->DataLength && std::memcmp(a->BlockData(x), b->BlockData(y), x->DataLength) != 0)
                std::abort();
        }
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<uint8_t> bytes(data, data + size);
    try {
        TMemoryStream chunk(bytes);
        TMidiTrackStream track(100000);
        track.LoadFromStream(chunk);
    } catch (const EQuarvel &) {
    }
    TMidiData song;
    try {
        TMemoryStream file(bytes);
        song.LoadFromStream(file);
    } catch (const EQuarvel &) {
        return 0;
    }
    CheckRoundTrip(song);
    return 0;
}
