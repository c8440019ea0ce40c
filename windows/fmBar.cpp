// SPDX-License-Identifier: GPL-3.0-or-later
#include "windows/fmBar.h"
#include "windows/fmMainForm.h"

#include "controls/cmpBarControl.h"
#include "controls/cmpTimerSpeedButton.h"
#include "util/Reg.h"
#include "windows/unitIcons.h"
#include "windows/unitSettingsKeys.h"

#include <QComboBox>
#include <QLabel>

namespace {

TTimerSpeedButton *NewStretcher(QWidget *strip, const char *name, const QString &hint, const QIcon &icon)
{
    auto *button = new TTimerSpeedButton(strip);
    button->setObjectName(QString::fromLatin1(name));
    button->setToolTip(hint);
    button->setIcon(icon);
    button->setIconSize(QSize(17, 17));
    button->setFixedSize(21, 21);
    button->SetTimeBtnState(TTimerSpeedButton::tbAllowTimer);
    return button;
}

} // namespace

TBarForm::TBarForm(QWidget *parent) : TQuarvelForm(parent)
{
    FLStretcher = NewStretcher(ToolStrip(), "LStretcher", QStringLiteral("Shrink"), Icons::Shrink(17));
    FLStretcher->move(3, 3);
    FRStretcher = NewStretcher(ToolStrip(), "RStretcher", QStringLiteral("Expand"), Icons::Expand(17));
    // A provisional place from the design width; PlaceRStretcher corrects it once the strip has
    // its real width.
    FRStretcher->move(ClientWidth - 2 * FRStretcher->width() - 2, 3);
}

void TBarForm::UpdateView(bool)
{
    // Every ruler of the view shows the loop's locators.
    if (!MainForm)
        return;
    // findChildren searches the whole widget tree below the form, so a ruler nested in a panel is
    // found without being registered. The loop is passed on for position-only updates too.
    for (TCustomBarControl *ruler : findChildren<TCustomBarControl *>())
        ruler->SetLoopBand(MainForm->LoopStart(), MainForm->LoopEnd(), MainForm->Looping());
}

void TBarForm::FormShow()
{
    TQuarvelForm::FormShow();
    PlaceRStretcher();
}

void TBarForm::FormResize()
{
    TQuarvelForm::FormResize();
    PlaceRStretcher();
}

void TBarForm::PlaceRStretcher()
{
    // Leaves room for one more button of the same width and 2 pixels at the right edge. With a 21
    // pixel button on a strip 400 wide, x becomes 400 - 42 - 2 = 356.
    FRStretcher->move(ToolStrip()->width() - 2 * FRStretcher->width() - 2, FRStretcher->y());
}

// Builds the choice, restores the stored grid and reports it. The final GridChanged is a virtual
// call: when this runs in a derived constructor, it reaches the override of the class being built,
// so whatever that override uses must exist by then.
void TBarForm::AddGridChoice(int x, const QString &settingName)
{
    FGridSetting = settingName;
    auto *label = new QLabel(QStringLiteral("Grid"), ToolStrip());
    label->setObjectName(QStringLiteral("lbGrid"));
    label->adjustSize();
    label->move(x, (ToolStripHeight - label->height()) / 2);
    FcbGrid = new QComboBox(ToolStrip());
    FcbGrid->setObjectName(QStringLiteral("cbGrid"));
    FcbGrid->setToolTip(QStringLiteral("Grid"));
    FcbGrid->setFocusPolicy(Qt::NoFocus);
    // Items are added in the order of TGridKind, so an item's index is also its grid number. Grid,
    // SetGrid and the click handler depend on this.
    for (int i = 0; i < GridKindCount; ++i)
        FcbGrid->addItem(QString::fromLatin1(GridCaption(TGridKind(i))), i);
    FcbGrid->adjustSize();
    FcbGrid->move(x + label->width() + 4, 2);
    FcbGrid->resize(FcbGrid->width(), 22);
    int stored = int(DefaultGridKind);
    try {
        TReg properties(TRegRoot::CurrentUser, PropertiesKey, false);
        stored = properties.ReadInteger(settingName, stored);
    } catch (...) {
        // No settings yet: the default grid.
    }
    const TGridKind value = GridKindAt(stored);
    FcbGrid->setCurrentIndex(int(value));
    // activated fires for a choice by the user and not for setCurrentIndex, so SetGrid can set the
    // index without calling itself again.
    connect(FcbGrid, &QComboBox::activated, this, [this](int index) { SetGrid(GridKindAt(index)); });
    GridChanged(value);
}

TGridKind TBarForm::Grid() const
{
    return FcbGrid ? GridKindAt(FcbGrid->currentIndex()) : TGridKind::Off;
}

// Does nothing in a view without a grid choice. The view is told last and even when the write
// fails or the value is the same as before.
void TBarForm::SetGrid(TGridKind value)
{
    if (!FcbGrid)
        return;
    FcbGrid->setCurrentIndex(int(value));
    try {
        TReg properties(TRegRoot::CurrentUser, PropertiesKey, true);
        properties.WriteInteger(FGridSetting, int(value));
    } catch (...) {
        // A settings store that cannot be written keeps the choice for
        // this window only.
    }
    GridChanged(value);
}

// Empty by default, so a view with no use for the grid need not override it.
void TBarForm::GridChanged(TGridKind)
{
}
