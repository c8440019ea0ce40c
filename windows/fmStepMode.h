// SPDX-License-Identifier: GPL-3.0-or-later
// The step mode window: chooses the length of the notes entered step by
// step from a MIDI keyboard. Twelve picture buttons in three rows of four:
//   SpeedButton1..8   the base length, exactly one down: two whole notes,
//                     whole, half, quarter (down at first), eighth,
//                     sixteenth, thirty-second, sixty-fourth;
//   SpeedButton9, 10  dotted and triplet, at most one of them down;
//   SpeedButton11     half-length notes (they sound half the step);
//   SpeedButton12     a toggle whose state is reported and not used.
// A tool window that stays above the main window (below its modal dialogs),
// centred on the screen; destroying it
// switches the main window's step mode off.
//
// User-interface thread only.
#pragma once

#include <QWidget>

#include <array>

class QButtonGroup;
class QToolButton;

struct TStepLength
{
    int Ticks = 0;          // the step
    bool Half = false;      // SpeedButton11: notes sound half the step
    bool Button12 = false;  // SpeedButton12's state
};

class TStepModeForm : public QWidget
{
    Q_OBJECT

public:
    explicit TStepModeForm(QWidget *owner);
    // Switches the main window's step mode off.
    ~TStepModeForm() override;

    // The step in ticks for the chosen note value at ppqn ticks per quarter
    // note, with the states of the half-length button and SpeedButton12.
    TStepLength StepLength(int ppqn) const;

    // SpeedButton1 .. SpeedButton12 at indices 0 .. 11.
    std::array<QToolButton *, 12> SpeedButtons{};

private:
    QToolButton *Button(int number) const { return SpeedButtons[size_t(number - 1)]; }
    bool Down(int number) const;
};
