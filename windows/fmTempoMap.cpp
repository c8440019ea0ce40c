// SPDX-License-Identifier: GPL-3.0-or-later
#include "windows/fmTempoMap.h"

#include "controls/cmpMapMargin.h"
#include "controls/cmpTempoMap.h"
#include "controls/cmpTimerSpeedButton.h"
#include "engine/cmpMidiPlayer.h"
#include "model/cmpMidiData.h"
#include "windows/fmMainForm.h"
#include "windows/unitApplication.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QScrollBar>
#include <QStyle>

#include <algorithm>
#include <array>

namespace {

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

namespace {

// Microseconds per quarter note of bpm beats a minute whose beat is the
// 2^exponent note, within what a tempo event holds.
int32_t UsPerQuarter(int bpm, int exponent)
{
    exponent = std::clamp(exponent, 0, 16);
    const int64_t scaled = int64_t(60000000) << exponent;
    const int64_t divisor = int64_t(4) * std::max(bpm, 1);
    return int32_t(std::clamp<int64_t>((scaled + divisor / 2) / divisor, 1, 0xFFFFFF));
}

std::array<uint8_t, 3> TempoBytes(int32_t us)
{
    return {uint8_t(us >> 16), uint8_t(us >> 8), uint8_t(us)};
}

} // namespace

TTempoMapForm::TTempoMapForm(QWidget *parent) : TBarForm(parent)
{
    setObjectName(QStringLiteral("TempoMapForm"));
    SetClientSize(QSize(DesignClientWidth, ClientHeight));
    QFont large = font();
    large.setPixelSize(17);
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
    FTempoMap1->installEventFilter(this);

    auto *layout = new QHBoxLayout(ContentArea());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(FMargin);
    layout->addWidget(FTempoMap1, 1);

    FTempoMap1->OnPointValueChanged = [this](QObject *, const TTrackEvent *event, int bpm) {
        RunGuarded([&] { SetTempoOf(event, bpm); });
    };
    FTempoMap1->OnInsertPoint = [this](QObject *, int32_t tick, int bpm) {
        RunGuarded([&] { InsertTempo(tick, bpm); });
    };
    FTempoMap1->OnDeletePoint = [this](QObject *, const TTrackEvent *event, int) {
        RunGuarded([&] { DeleteTempo(event); });
    };
    FMargin->SetScale([this](int bpm) { return FTempoMap1->LevelOf(bpm); }, 0, TTempoMap::MaxBpm,
                      {10, 20, 25, 50, 100, 200, 250, 500}, 24);
    AddGridChoice(27, QStringLiteral("Tempo Map Grid"));

    connect(FTempoMap1->VertScrollBar(), &QScrollBar::valueChanged, FMargin, &TMapMargin::RefreshScale);
    connect(LStretcher(), &QToolButton::clicked, this, [this] { RunGuarded([this] { LStretcherClick(); }); });
    connect(RStretcher(), &QToolButton::clicked, this, [this] { RunGuarded([this] { RStretcherClick(); }); });
    connect(FUStretcher, &QToolButton::clicked, this, [this] { RunGuarded([this] { UStretcherClick(); }); });
    connect(FDStretcher, &QToolButton::clicked, this, [this] { RunGuarded([this] { DStretcherClick(); }); });
}

void TTempoMapForm::FormShow()
{
    TBarForm::FormShow();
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

void TTempoMapForm::LayOutMargin()
{
    FMargin->FollowRuler(FTempoMap1->RulerTop());
    FDStretcher->move(FDStretcher->x(), pnlLeftMargin()->height() - FDStretcher->height() - 1);
}

void TTempoMapForm::GridChanged(TGridKind value)
{
    FTempoMap1->SetGrid(value);
}

void TTempoMapForm::SetTempoOf(const TTrackEvent *event, int bpm)
{
    TMidiData *song = FTempoMap1->MidiData();
    if (!MainForm || !song || song->TrackCount() == 0 || !event)
        return;
    TMidiTrackStream *track = song->GetTrack(0);
    const int32_t tick = event->Time;
    const std::array<uint8_t, 3> bytes =
        TempoBytes(UsPerQuarter(std::clamp(bpm, TTempoMap::MinBpm, TTempoMap::MaxBpm), FTempoMap1->BeatUnitAt(tick)));
    {
        TMidiPlayer::TSongEdit edit(MainForm->MidiPlayer());
        const int index = track->EventIndex(event);
        if (index < 0)
            return;
        const uint8_t block[4] = {Midi::MetaTempo, bytes[0], bytes[1], bytes[2]};
        TEventData data = event->Data;
        data.DataBlock = track->NewDataBlock(block, 4);
        track->ReplaceEvent(index, tick, data, 4);
    }
    FTempoMap1->PickAt(tick);
    MainForm->SongChanged();
}

void TTempoMapForm::InsertTempo(int32_t tick, int bpm)
{
    TMidiData *song = FTempoMap1->MidiData();
    if (!MainForm || !song || song->TrackCount() == 0 || tick < 0)
        return;
    TMidiTrackStream *track = song->GetTrack(0);
    const std::array<uint8_t, 3> bytes =
        TempoBytes(UsPerQuarter(std::clamp(bpm, TTempoMap::MinBpm, TTempoMap::MaxBpm), FTempoMap1->BeatUnitAt(tick)));
    {
        TMidiPlayer::TSongEdit edit(MainForm->MidiPlayer());
        track->InsertMetaEvent(tick, Midi::MetaTempo, bytes.data(), 3);
    }
    MainForm->SongChanged();
}

void TTempoMapForm::DeleteTempo(const TTrackEvent *event)
{
    TMidiData *song = FTempoMap1->MidiData();
    if (!MainForm || !song || song->TrackCount() == 0 || !event)
        return;
    TMidiTrackStream *track = song->GetTrack(0);
    {
        TMidiPlayer::TSongEdit edit(MainForm->MidiPlayer());
        const int index = track->EventIndex(event);
        if (index < 0)
            return;
        track->DeleteEvent(index);
    }
    MainForm->SongChanged();
}

void TTempoMapForm::LStretcherClick()
{
    FTempoMap1->SetQNWidth(FTempoMap1->QNWidth() - 1);
}

void TTempoMapForm::RStretcherClick()
{
    FTempoMap1->SetQNWidth(FTempoMap1->QNWidth() + 1);
}

void TTempoMapForm::UStretcherClick()
{
    FTempoMap1->SetMaxTempo(FTempoMap1->MaxTempo() - MaxTempoStep);
    FMargin->RefreshScale();
}

void TTempoMapForm::DStretcherClick()
{
    FTempoMap1->SetMaxTempo(FTempoMap1->MaxTempo() + MaxTempoStep);
    FMargin->RefreshScale();
}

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
