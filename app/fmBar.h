// SPDX-License-Identifier: GPL-3.0-or-later
// The frame of the views that show the song along a bar ruler (note editor,
// tempo map, controller map): the common view frame plus two auto-repeat
// buttons on the tool strip, "Shrink" at the left and "Expand" just left of
// the Synchronize button. The derived views connect their clicks to the
// ruler's scale.
#pragma once

#include "app/fmQuarvel.h"

class TTimerSpeedButton;

class TBarForm : public TQuarvelForm
{
    Q_OBJECT

public:
    explicit TBarForm(QWidget *parent = nullptr);

    // Shows the loop's locators on the view's rulers; the derived views
    // redraw themselves.
    void UpdateView(bool positionOnly) override;

    TTimerSpeedButton *LStretcher() const { return FLStretcher; }
    TTimerSpeedButton *RStretcher() const { return FRStretcher; }

protected:
    void FormShow() override;
    void FormResize() override;

private:
    void PlaceRStretcher();

    TTimerSpeedButton *FLStretcher;
    TTimerSpeedButton *FRStretcher;
};
