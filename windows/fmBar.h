// SPDX-License-Identifier: GPL-3.0-or-later
// The frame of the views that show the song along a bar ruler (note editor,
// tempo map, controller map): the common view frame plus two auto-repeat
// buttons on the tool strip, "Shrink" at the left and "Expand" just left of
// the Synchronize button. The derived views connect their clicks to the
// ruler's scale.
#pragma once

#include "engine/unitGrid.h"
#include "windows/fmQuarvel.h"

class QComboBox;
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

    // The "Grid" choice of the tool strip (nullptr in a view without one)
    // and the grid it holds; Off without a choice.
    QComboBox *cbGrid() const { return FcbGrid; }
    TGridKind Grid() const;
    // Chooses a grid as the user would: the choice shows it, the settings
    // remember it for this kind of window, and GridChanged tells the view.
    void SetGrid(TGridKind value);

protected:
    // Puts the "Grid" label and choice on the tool strip at x; the grid
    // starts as the settings remember it under settingName (1/16 at first).
    void AddGridChoice(int x, const QString &settingName);
    // The grid changed (also once from AddGridChoice).
    virtual void GridChanged(TGridKind value);

    void FormShow() override;
    void FormResize() override;

private:
    void PlaceRStretcher();

    TTimerSpeedButton *FLStretcher;
    TTimerSpeedButton *FRStretcher;
    QComboBox *FcbGrid = nullptr;
    QString FGridSetting;
};
