// SPDX-License-Identifier: GPL-3.0-or-later
#include "views/fmTempoMap.h"

#include "app/fmMainForm.h"
#include "app/unitApplication.h"
#include "views/cmpMapMargin.h"
#include "views/cmpTempoMap.h"
#include "views/cmpTimerSpeedButton.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QStyle>

namespace {

// Builds one of the two stretch buttons, owned by parent. The caller sets tooltip and position,
// and connects the click.
TTimerSpeedButton *NewMarginButton(QWidget *parent, const char *name, QStyle::StandardPixmap picture)
{
    auto *button = new TTimerSpeedButton(parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setIcon(parent->style()->standardIcon(picture));
    button->setIconSize(QSize(13, 13));
    button->setFixedSize(21, 21);
    button->SetTimeBtnState(TTimerSpeedButton::tbAllowTimer);
    return button;
}

} // namespace

TTempoMapForm::TTempoMapForm(QWidget *parent) : TBarForm(parent)
{
    setObjectName(QStringLiteral("TempoMapForm"));
    QFont large = font();
    large.setPixelSize(17);
    // Child widgets inherit this font, so the map below is given its own 11 pixel font to keep its
    // text small.
    ContentArea()->setFont(large);

    FMargin = new TMapMargin(ContentArea());
    FUStretcher = NewMarginButton(FMargin->Panel(), "UStretcher", QStyle::SP_ArrowUp);
    FUStretcher->setToolTip(QStringLiteral("Stretch tempo"));
    FUStretcher->move(3, 3);
    FDStretcher = NewMarginButton(FMargin->Panel(), "DStretcher", QStyle::SP_ArrowDown);
    FDStretcher->setToolTip(QStringLiteral("Squeeze tempo"));
    FDStretcher->move(3, 259);

    FTempoMap1 = new TTempoMap(ContentArea());
    FTempoMap1->setObjectName(QStringLiteral("TempoMap1"));
    FTempoMap1->SetColor(Qt::white);
    QFont small = font();
    small.setPixelSize(11);
    FTempoMap1->setFont(small);
    if (MainForm)
        FTempoMap1->SetMidiData(&MainForm->MidiData());
    FTempoMap1->SetTrack(0);
    FTempoMap1->SetQNWidth(32);
    // The filter ends in LayOutMargin, which uses the margin, the map and the lower button, so it
    // is installed after these three exist.
    FTempoMap1->installEventFilter(this);

    auto *layout = new QHBoxLayout(ContentArea());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The map has the stretch factor, so extra width goes to it and not to the margin.
    layout->addWidget(FMargin);
    layout->addWidget(FTempoMap1, 1);

    connect(LStretcher(), &QToolButton::clicked, this, [this] { RunGuarded([this] { LStretcherClick(); }); });
    connect(RStretcher(), &QToolButton::clicked, this, [this] { RunGuarded([this] { RStretcherClick(); }); });
    connect(FUStretcher, &QToolButton::clicked, this, [this] { RunGuarded([this] { UStretcherClick(); }); });
    connect(FDStretcher, &QToolButton::clicked, this, [this] { RunGuarded([this] { DStretcherClick(); }); });
}

void TTempoMapForm::FormShow()
{
    TBarForm::FormShow();
    // The base class has run its own show handling by now. The margin is laid out last, from the
    // sizes that are then in force.
    SetTrackCaption(QStringLiteral("Tempo Map"), 0);
    LayOutMargin();
}

void TTempoMapForm::FormResize()
{
    TBarForm::FormResize();
    LayOutMargin();
}

bool TTempoMapForm::eventFilter(QObject *watched, QEvent *event)
{
    // The margin follows the map's ruler, known once the map has its size.
    if (watched == FTempoMap1 && event->type() == QEvent::Resize)
        LayOutMargin();
    return TBarForm::eventFilter(watched, event);
}

// Aligns the margin with the map's ruler and keeps the squeeze button at the bottom of the panel.
// It is called on show, on a form resize and on a map resize, because the ruler's position can
// change with each. It can be repeated without harm, since positions are computed afresh and not
// adjusted.
void TTempoMapForm::LayOutMargin()
{
    FMargin->FollowRuler(FTempoMap1->RulerTop());
    // Leaves one free pixel below the button: in a panel 283 high, a button 21 high goes to y =
    // 261. This replaces the y given in the constructor.
    FDStretcher->move(FDStretcher->x(), pnlLeftMargin()->height() - FDStretcher->height() - 1);
}

void TTempoMapForm::LStretcherClick()
{
    // The step is relative to the current width, so the clicks of a held button add up: 32, 31,
    // 30.
    FTempoMap1->SetQNWidth(FTempoMap1->QNWidth() - 1);
}

void TTempoMapForm::RStretcherClick()
{
    FTempoMap1->SetQNWidth(FTempoMap1->QNWidth() + 1);
}

// Stretching lowers the tempo that the full height stands for. In an area 200 pixels high, 120
// beats per minute rise 80 pixels at MaxTempo 300 and about 83 at 290. The lower limit is left to
// SetMaxTempo.
void TTempoMapForm::UStretcherClick()
{
    FTempoMap1->SetMaxTempo(FTempoMap1->MaxTempo() - MaxTempoStep);
}

void TTempoMapForm::DStretcherClick()
{
    FTempoMap1->SetMaxTempo(FTempoMap1->MaxTempo() + MaxTempoStep);
}

// The base class passes on the loop first. Selection and play position are handed over even when
// positionOnly is set; that flag just spares the full repaint, which comes last so that it shows
// the new values together.
void TTempoMapForm::UpdateView(bool positionOnly)
{
    TBarForm::UpdateView(positionOnly);
    if (!MainForm)
        return;
    FTempoMap1->SetSelStart(MainForm->SelectionStart(), false);
    FTempoMap1->SetSelEnd(MainForm->SelectionEnd(), false);
    FTempoMap1->SetActivePosition(MainForm->PlayPosition());
    if (!positionOnly)
        FTempoMap1->repaint();
}

QFrame *TTempoMapForm::pnlLeftMargin() const
{
    return FMargin->Panel();
}
