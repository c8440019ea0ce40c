// SPDX-License-Identifier: GPL-3.0-or-later
// The controller map window: the values of one controller in one track
// (the current track when opened) as a step graph along the bar ruler, with
// "Shrink" and "Expand" for the time axis and a list on the tool strip to
// choose the controller (the sustain pedal, 64, at first) or "Pitch Bend",
// after the 128 controllers. The caption names what is shown. A scale of
// values in the left margin and a "Grid" choice for where double clicks
// insert. Dragging a value's square sets it, a double click on empty space
// inserts a controller event (a pitch bend) on the track's channel, Delete
// removes the picked one; a double click on a square or the Insert key opens
// a dialog in which the place and value are typed. Each is one command of
// the song session, which the player follows at once. Follows the play position and the song-wide selection.
//
// User-interface thread only.
#pragma once

#include "windows/unitMapWindow.h"

class QComboBox;
class TControllerMap;
class TMidiTrackStream;
struct TTrackEvent;

class TControllerForm : public TMapForm
{
    Q_OBJECT

public:
    explicit TControllerForm(QWidget *parent = nullptr);

    // The caption's kind for controller: its name, or "Controller %d".
    static QString ControllerTitle(int controller);
    // Shows another controller and names it in the caption.
    void SetController(int controller);
    // The list's entry after the controllers, and its caption.
    static constexpr int PitchBendItem = 128;
    static constexpr const char *PitchBendTitle = "Pitch Bend";
    // Shows the track's pitch bend and names it in the caption.
    void ShowPitchBend();

    TControllerMap *ControllerMap1() const { return FControllerMap1; }
    QComboBox *cbController() const { return FcbController; }

    // The edits the map reports.
    void SetValueOf(const TTrackEvent *event, int value);
    void InsertValue(int32_t tick, int value);
    void DeleteValue(const TTrackEvent *event);
    // The dialog for an event's place and value, typed exactly (a double
    // click on its square): OK sets its value, or moves it with it.
    void EditValue(const TTrackEvent *event, int value);
    // The dialog for a new event (Insert), at the play position with the
    // value in force there; OK inserts it on the track's channel.
    void InsertTypedValue();

    // Opened wide enough for eight bars at the first zoom.
    static constexpr int DesignClientWidth = 1100;

protected:
    void FormShow() override;

private:
    void UpdateCaption();
    // The name of what is shown: the controller's, or "Pitch Bend".
    QString ShownTitle() const;
    void UpdateScale();
    // The shown track and the record of event in it; -1 when gone.
    TMidiTrackStream *ShownTrack() const;
    int IndexOf(const TTrackEvent *event) const;
    // The value of the shown controller (or pitch bend) in force at tick.
    int ValueAt(int32_t tick) const;
    // A new event of channel with value at tick.
    void InsertEvent(int32_t tick, uint8_t channel, int value);

    TControllerMap *FControllerMap1;
    QComboBox *FcbController;
};
