// SPDX-License-Identifier: GPL-3.0-or-later
#include "windows/unitMapWindow.h"

#include "controls/cmpMapMargin.h"
#include "controls/cmpStepMap.h"
#include "controls/cmpTimerSpeedButton.h"
#include "windows/fmMainForm.h"
#include "windows/unitApplication.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QScrollBar>

// Couples a map with the margin beside it and passes view changes on to the map. The constructor
// makes the margin alone; the map arrives through PlaceMap, and until then FMap is null, which the
// layout, grid and update methods check. The two stretch methods do not check, so they may be
// called only after PlaceMap.
TMapForm::TMapForm(QWidget *parent) : TBarForm(parent)
{
    FMargin = new TMapMargin(ContentArea());
}

void TMapForm::PlaceMap(TStepMap *map)
{
    FMap = map;
    map->installEventFilter(this);

    auto *layout = new QHBoxLayout(ContentArea());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(FMargin);
    // The stretch factor gives the map all the width the margin leaves.
    layout->addWidget(map, 1);

    connect(map->VertScrollBar(), &QScrollBar::valueChanged, FMargin, &TMapMargin::RefreshScale);
    connect(LStretcher(), &QToolButton::clicked, this, [this] { RunGuarded([this] { LStretcherClick(); }); });
    connect(RStretcher(), &QToolButton::clicked, this, [this] { RunGuarded([this] { RStretcherClick(); }); });
}

void TMapForm::FormShow()
{
    TBarForm::FormShow();
    LayOutMargin();
}

void TMapForm::FormResize()
{
    TBarForm::FormResize();
    LayOutMargin();
}

bool TMapForm::eventFilter(QObject *watched, QEvent *event)
{
    // The margin follows the map's ruler, known once the map has its size.
    if (FMap && watched == FMap && event->type() == QEvent::Resize)
        LayOutMargin();
    // The resize is observed, not consumed: the base class still decides what happens to the
    // event.
    return TBarForm::eventFilter(watched, event);
}

void TMapForm::LayOutMargin()
{
    if (FMap)
        FMargin->FollowRuler(FMap->RulerTop());
}

void TMapForm::GridChanged(TGridKind value)
{
    if (FMap)
        FMap->SetGrid(value);
}

void TMapForm::LStretcherClick()
{
    FMap->SetQNWidth(FMap->QNWidth() - 1);
}

void TMapForm::RStretcherClick()
{
    FMap->SetQNWidth(FMap->QNWidth() + 1);
}

void TMapForm::UpdateView(bool positionOnly)
{
    TBarForm::UpdateView(positionOnly);
    // An update can come while there is no main window or no map yet.
    if (!MainForm || !FMap)
        return;
    FMap->SetSelStart(MainForm->SelectionStart(), false);
    FMap->SetSelEnd(MainForm->SelectionEnd(), false);
    FMap->SetActivePosition(MainForm->PlayPosition());
    // Repaints at once, unlike update(), which waits for the event loop; skipped when only the
    // position moved.
    if (!positionOnly)
        FMap->repaint();
}

QFrame *TMapForm::pnlLeftMargin() const
{
    return FMargin->Panel();
}
