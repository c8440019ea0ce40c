// SPDX-License-Identifier: GPL-3.0-or-later
// The small dialog in which one point of the tempo map or the controller map
// is typed exactly: its place as bar, beat and tick (the boxes offer the
// beats and ticks of the bar chosen) and its value (beats per minute, a
// controller value, a pitch bend). The maps open it on a double click on a
// point and with the Insert key; the window that opens it makes the change.
//
// User-interface thread only.
#pragma once

#include <QDialog>

#include <cstdint>

class QLabel;
class QPushButton;
class TMidiData;
class TSpinBox;

class TMapPointForm : public QDialog
{
    Q_OBJECT

public:
    // caption names the dialog, valueLabel the value box, which takes
    // minValue to maxValue.
    TMapPointForm(QWidget *parent, const QString &caption, const QString &valueLabel, int minValue, int maxValue);

    // The boxes show tick of song (not owned) as bar, beat and tick.
    void SetPlace(TMidiData *song, int32_t tick);
    void SetValue(int value);

    // The tick of the place in the boxes.
    int32_t PlaceTick() const;
    int Value() const;

    TSpinBox *edBar, *edBeat, *edTick, *edValue;
    QLabel *lbValue;
    QPushButton *btnOK, *btnCancel;

private:
    void BarChanged();

    TMidiData *FSong = nullptr;
};
