// SPDX-License-Identifier: GPL-3.0-or-later
// The controller map window: the values of one controller in one track
// (the current track when opened) as a step graph along the bar ruler, with
// "Shrink" and "Expand" for the time axis and a list on the tool strip to
// choose the controller (the sustain pedal, 64, at first). The caption
// names the controller. A scale of values in the left margin and a "Grid"
// choice for where double clicks insert. Dragging a value's square sets it,
// a double click inserts a controller event on the track's channel, Delete
// removes the picked one; each is one edit of the song under the player's
// lock. Follows the play position and the song-wide selection.
//
// User-interface thread only.
#pragma once

#include "windows/fmBar.h"

class QComboBox;
class QFrame;
class TControllerMap;
class TMapMargin;
class TMidiTrackStream;
struct TTrackEvent;

class TControllerForm : public TBarForm
{
    Q_OBJECT

public:
    explicit TControllerForm(QWidget *parent = nullptr);

    void UpdateView(bool positionOnly) override;

    // The caption's kind for controller: its name, or "Controller %d".
    static QString ControllerTitle(int controller);
    // Shows another controller and names it in the caption.
    void SetController(int controller);

    TControllerMap *ControllerMap1() const { return FControllerMap1; }
    QComboBox *cbController() const { return FcbController; }
    QFrame *pnlLeftMargin() const;

    void LStretcherClick();
    void RStretcherClick();

    // The edits the map reports.
    void SetValueOf(const TTrackEvent *event, int value);
    void InsertValue(int32_t tick, int value);
    void DeleteValue(const TTrackEvent *event);

    // Opened wide enough for eight bars at the first zoom.
    static constexpr int DesignClientWidth = 1100;

protected:
    void FormShow() override;
    void FormResize() override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void GridChanged(TGridKind value) override;

private:
    void LayOutMargin();
    void UpdateCaption();
    TMidiTrackStream *ShownTrack() const;

    TMapMargin *FMargin;
    TControllerMap *FControllerMap1;
    QComboBox *FcbController;
};
