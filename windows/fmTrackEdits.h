// SPDX-License-Identifier: GPL-3.0-or-later
// The dialogs of the Track menu's edits of the current track's events:
// Quantize (grid, strength, what moves, swing), Slide (bars, beats and ticks,
// forwards or backwards), Transpose (semitones, drums left alone or not) and Velocity (set, add or
// scale). The main window runs them and applies what they hold on OK, to the
// selection of the current track or to the whole track.
//
// User-interface thread only.
#pragma once

#include "engine/unitTrackEdits.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QRadioButton;
class TSpinBox;

class TQuantizeForm : public QDialog
{
    Q_OBJECT

public:
    explicit TQuantizeForm(QWidget *parent = nullptr);
    TQuantizeOptions Options() const;
    void SetOptions(const TQuantizeOptions &options);

    QComboBox *cbGrid;
    TSpinBox *edStrength, *edSwing;
    QRadioButton *rbNoteStarts, *rbStartsAndEnds, *rbEveryEvent;
    QPushButton *btnOk, *btnCancel, *btnHelp;
};

class TSlideForm : public QDialog
{
    Q_OBJECT

public:
    explicit TSlideForm(QWidget *parent = nullptr);
    // Bars, beats and ticks as a signed distance: negative backwards.
    int32_t Bars() const;
    int32_t Beats() const;
    int32_t Ticks() const;
    bool Backwards() const;

    TSpinBox *edBars, *edBeats, *edTicks;
    QRadioButton *rbForwards, *rbBackwards;
    QPushButton *btnOk, *btnCancel, *btnHelp;
};

class TTransposeForm : public QDialog
{
    Q_OBJECT

public:
    explicit TTransposeForm(QWidget *parent = nullptr);

    TSpinBox *edSemitones;
    // On at first: the notes on channel 10 pick drums, not pitches.
    QCheckBox *cbLeaveDrums;
    QPushButton *btnOk, *btnCancel, *btnHelp;
};

class TVelocityForm : public QDialog
{
    Q_OBJECT

public:
    explicit TVelocityForm(QWidget *parent = nullptr);
    TVelocityChange Change() const;

    QRadioButton *rbSet, *rbAdd, *rbScale;
    // Its range follows the choice: 1 to 127 to set, -126 to 126 to add,
    // 1 to 1000 percent to scale.
    TSpinBox *edAmount;
    QLabel *lbUnit;
    QPushButton *btnOk, *btnCancel, *btnHelp;

private:
    void ChangeClicked();
};
