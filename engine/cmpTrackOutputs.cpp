// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/cmpTrackOutputs.h"

#include "model/cmpMidiData.h"
#include "model/unitMidiTrackStream.h"

#include <algorithm>

// --- TTrackOutput ---

TTrackOutput::TTrackOutput(TMidiTrackStream *track)
    : FTrack(track), FPort(std::make_unique<TMidiOutputPort>())
{
}

TTrackOutput::~TTrackOutput() = default;

void TTrackOutput::SetMuted(bool muted)
{
    // Setting the same state again is a no-op, so a second mute does not send another round of
    // note-offs.
    if (muted == FMuted)
        return;
    // Notes already sounding would never get their note-offs while muted.
    if (muted)
        FPort->AllNotesOff();
    FMuted = muted;
}

void TTrackOutput::SendPatch()
{
    // An output made without a track has no bank, program or channel to read, so nothing is sent
    // for it.
    if (FTrack)
        FPort->SetPatch(FTrack->Bank, FTrack->Patch, FTrack->Channel);
}

// --- TTrackOutputs ---

TTrackOutputs::TTrackOutputs() = default;

TTrackOutputs::~TTrackOutputs()
{
    // Called explicitly because a vector does not promise the order in which it destroys its
    // elements, while FreeOutputs goes from last to first.
    FreeOutputs();
}

void TTrackOutputs::SetMidiData(TMidiData *midiData)
{
    if (midiData == FMidiData)
        return;
    // Read before SetActive(false) overwrites FActive. The old outputs point at the old song's
    // tracks, so they go before FMidiData changes, and SetActive then builds the new ones from the
    // new song.
    const bool wasActive = FActive;
    SetActive(false);
    FMidiData = midiData;
    SetActive(wasActive);
}

void TTrackOutputs::SetActive(bool active)
{
    if (active == FActive)
        return;
    // Set before any output is made: if AddOutput throws below, FActive is already true, so a
    // later SetActive(false) gets past the equality test and frees what was made.
    FActive = active;
    if (!active) {
        FreeOutputs();
        return;
    }
    // The routing stays active without outputs here, so that a later SetMidiData finds wasActive
    // true and makes them.
    if (!FMidiData)
        return;
    // An exception from a device ends the loop. Starting from an empty list, a failure at track 2
    // of 5 leaves outputs 0 to 2 and Count() at 3.
    for (int track = 0; track < FMidiData->TrackCount(); ++track)
        AddOutput(FMidiData->GetTrack(track), FDefaultOutputPort);
}

TTrackOutput *TTrackOutputs::AddOutput(TMidiTrackStream *track, int portId)
{
    // The output joins the routing before its port opens, so that a device
    // that fails leaves it in place with an inactive port.
    FOutputs.push_back(std::make_unique<TTrackOutput>(track));
    // The pointer stays valid when the vector grows, since only the owning pointers move, until
    // the output is freed.
    TTrackOutput *output = FOutputs.back().get();
    // The device is chosen while the port is still inactive, so that activating it opens portId
    // and not the initial device 0.
    output->Port()->SetPortId(portId);
    output->Port()->SetActive(true);
    return output;
}

TTrackOutput *TTrackOutputs::AddSilentOutput(TMidiTrackStream *track, int portId)
{
    FOutputs.push_back(std::make_unique<TTrackOutput>(track));
    TTrackOutput *output = FOutputs.back().get();
    output->Port()->SetPortId(portId);
    return output;
}

TTrackOutput *TTrackOutputs::InsertOutput(int index, TMidiTrackStream *track, int portId)
{
    // With 3 outputs, index -5 becomes 0 and index 9 becomes 3, which appends.
    index = std::clamp(index, 0, Count());
    auto inserted = FOutputs.insert(FOutputs.begin() + index, std::make_unique<TTrackOutput>(track));
    TTrackOutput *output = inserted->get();
    output->Port()->SetPortId(portId);
    output->Port()->SetActive(true);
    return output;
}

void TTrackOutputs::DeleteOutput(int index)
{
    if (index < 0 || index >= Count())
        return;
    // Taken out first, so that erase only drops an empty pointer and the port is silenced once the
    // list no longer holds the output.
    std::unique_ptr<TTrackOutput> output = std::move(FOutputs[size_t(index)]);
    FOutputs.erase(FOutputs.begin() + index);
    output.reset();
}

void TTrackOutputs::FreeOutputs()
{
    // Last made first, as owned components are freed; each output leaves the
    // list before its port is silenced and released.
    while (!FOutputs.empty()) {
        std::unique_ptr<TTrackOutput> output = std::move(FOutputs.back());
        FOutputs.pop_back();
        output.reset();
    }
}

TTrackOutput *TTrackOutputs::Items(int index) const
{
    return index >= 0 && index < Count() ? FOutputs[size_t(index)].get() : nullptr;
}

int TTrackOutputs::PortOf(int index) const
{
    const TTrackOutput *output = Items(index);
    return output ? output->PortId() : FDefaultOutputPort;
}

int TTrackOutputs::IndexOfTrack(const TMidiTrackStream *track) const
{
    for (int index = 0; index < Count(); ++index)
        if (FOutputs[size_t(index)]->Track() == track)
            return index;
    return -1;
}

void TTrackOutputs::Rewind()
{
    // Only the playback indexes move; sounding notes are left to AllNotesOff.
    for (auto &output : FOutputs)
        output->SetNextEvent(0);
}

void TTrackOutputs::SendPatches()
{
    for (auto &output : FOutputs)
        output->SendPatch();
}

void TTrackOutputs::AllNotesOff()
{
    for (auto &output : FOutputs)
        output->Port()->AllNotesOff();
}

void TTrackOutputs::ResetControllers()
{
    for (auto &output : FOutputs)
        output->Port()->ResetControllers();
}
