// SPDX-License-Identifier: GPL-3.0-or-later
// The Goto Position dialog: a bar, beat and tick to move the play position
// to. Apply moves there at once and leaves the dialog open; OK closes it and
// the main window moves there.
//
// User-interface thread only.
#pragma once

#include <QDialog>

#include <cstdint>

class QPushButton;
class QSpinBox;
class TMidiData;

class TGotoPositionForm : public QDialog
{
    Q_OBJECT

public:
    explicit TGotoPositionForm(QWidget *parent = nullptr);

    // The song whose places the boxes take (not owned; nullptr for none):
    // the bar box runs over every bar the song can reach, the beat and tick
    // boxes over the beats and ticks of the bar in the bar box.
    void SetSong(TMidiData *song);

    // The three boxes as integers (bar and beat one-based); raises the
    // conversion error when a box holds no integer.
    int32_t Bar() const;
    int32_t Beat() const;
    int32_t Tick() const;

    // Apply: the play position moves to the boxes' place and the displays
    // follow; the dialog stays open.
    void BitBtn3Click();

    QSpinBox *edBar, *edBeat, *edTick;   // with their up-downs
    QPushButton *btnOK, *btnCancel, *BitBtn3;

private:
    void BarChanged();

    TMidiData *FSong = nullptr;
};

// Reads text as an integer the way the program's boxes do; raises
// EConvertError "'text' is not a valid integer value" otherwise.
int32_t StrToInt(const QString &text);
