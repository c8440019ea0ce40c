// SPDX-License-Identifier: GPL-3.0-or-later
// The tempo map window: the song's tempo changes (track 0) as a step graph
// along the bar ruler, with "Shrink" and "Expand" for the time axis on the
// tool strip and two auto-repeat buttons in the left margin that stretch
// (up) and squeeze (down) the tempo axis, a scale of beats per minute in
// that margin, and a "Grid" choice for where double clicks insert. Dragging
// a change's square sets its tempo, a double click on empty space inserts a
// change, Delete removes the picked one; a double click on a change's square
// or the Insert key opens a dialog in which its place and tempo are typed.
// Each is one command of the song session, which the player follows at once. Follows the play position and the
// song-wide selection.
//
// User-interface thread only.
#pragma once

#include "windows/unitMapWindow.h"

class TTempoMap;
class TTimerSpeedButton;
struct TTrackEvent;

class TTempoMapForm : public TMapForm
{
    Q_OBJECT

public:
    static constexpr int MaxTempoStep = 10;
    // Opened wide enough for eight bars at the first zoom.
    static constexpr int DesignClientWidth = 1100;

    explicit TTempoMapForm(QWidget *parent = nullptr);

    TTempoMap *TempoMap1() const { return FTempoMap1; }
    TTimerSpeedButton *UStretcher() const { return FUStretcher; }
    TTimerSpeedButton *DStretcher() const { return FDStretcher; }

    void UStretcherClick();
    void DStretcherClick();

    // The edits the map reports: the tempo change event set to bpm beats
    // per minute (counted in the beats of its bar), a new change at tick,
    // and the removal of a change.
    void SetTempoOf(const TTrackEvent *event, int bpm);
    void InsertTempo(int32_t tick, int bpm);
    void DeleteTempo(const TTrackEvent *event);
    // The dialog for a change's place and tempo, typed exactly (a double
    // click on its square): OK sets its tempo, or moves it with it.
    void EditTempo(const TTrackEvent *event, int bpm);
    // The dialog for a new change (Insert), at the play position with the
    // tempo in force there; OK inserts it.
    void InsertTypedTempo();

protected:
    void FormShow() override;
    // The squeeze button stays at the panel's foot.
    void LayOutMargin() override;

private:
    int IndexOf(const TTrackEvent *event) const;
    // Microseconds per quarter of bpm counted in the beats of the bar at tick.
    uint32_t TempoAt(int32_t tick, int bpm) const;

    TTempoMap *FTempoMap1;
    TTimerSpeedButton *FUStretcher, *FDStretcher;
};
