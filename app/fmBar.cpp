// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/fmBar.h"
#include "app/fmMainForm.h"

#include "app/unitIcons.h"
#include "views/cmpBarControl.h"
#include "views/cmpTimerSpeedButton.h"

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
    FRStretcher->move(ClientWidth - 2 * FRStretcher->width() - 2, 3);
}

// Each call sets the band again, whatever the flag says.
void TBarForm::UpdateView(bool)
{
    // Every ruler of the view shows the loop's locators.
    if (!MainForm)
        return;
    // findChildren searches the whole widget tree below the view, so rulers nested in other
    // widgets are reached and none has to be registered.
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
    // Leaves room at the right edge for one more button of the same width: with a strip 600 wide
    // and this button 21, x is 600 - 42 - 2 = 556, so it ends at 577 and 23 pixels stay free. The
    // height is kept.
    FRStretcher->move(ToolStrip()->width() - 2 * FRStretcher->width() - 2, FRStretcher->y());
}
