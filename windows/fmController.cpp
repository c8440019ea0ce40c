// SPDX-License-Identifier: GPL-3.0-or-later
#include "windows/fmController.h"

#include "controls/cmpControllerMap.h"
#include "controls/cmpMapMargin.h"
#include "controls/cmpMidiGrid.h"
#include "controls/cmpTimerSpeedButton.h"
#include "engine/cmpMidiPlayer.h"
#include "model/cmpMidiData.h"
#include "windows/fmMainForm.h"
#include "windows/unitApplication.h"

#include <QComboBox>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QScrollBar>

#include <algorithm>

TControllerForm::TControllerForm(QWidget *parent) : TBarForm(parent)
{
    setObjectName(QStringLiteral("ControllerForm"));
    SetClientSize(QSize(DesignClientWidth, ClientHeight));

    FMargin = new TMapMargin(ContentArea());

    FControllerMap1 = new TControllerMap(ContentArea());
    FControllerMap1->setObjectName(QStringLiteral("ControllerMap1"));
    FControllerMap1->SetColor(Qt::white);
    if (MainForm)
        FControllerMap1->SetMidiData(&MainForm->MidiData());
    FControllerMap1->SetTrack(0);
    FControllerMap1->SetQNWidth(32);
    FControllerMap1->installEventFilter(this);

    auto *layout = new QHBoxLayout(ContentArea());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(FMargin);
    layout->addWidget(FControllerMap1, 1);

    // The controller shown, chosen on the tool strip next to "Shrink".
    FcbController = new QComboBox(ToolStrip());
    FcbController->setObjectName(QStringLiteral("cbController"));
    FcbController->setToolTip(QStringLiteral("Controller"));
    FcbController->setFocusPolicy(Qt::NoFocus);
    for (int number = 0; number < 128; ++number)
        FcbController->addItem(QStringLiteral("%1 %2").arg(number).arg(ControllerTitle(number)), number);
    FcbController->setCurrentIndex(FControllerMap1->Controller());
    FcbController->setGeometry(27, 2, 170, 22);
    connect(FcbController, &QComboBox::activated, this,
            [this](int index) { RunGuarded([this, index] { SetController(index); }); });

    FControllerMap1->OnPointValueChanged = [this](QObject *, const TTrackEvent *event, int value) {
        RunGuarded([&] { SetValueOf(event, value); });
    };
    FControllerMap1->OnInsertPoint = [this](QObject *, int32_t tick, int value) {
        RunGuarded([&] { InsertValue(tick, value); });
    };
    FControllerMap1->OnDeletePoint = [this](QObject *, const TTrackEvent *event, int) {
        RunGuarded([&] { DeleteValue(event); });
    };
    FMargin->SetScale([this](int value) { return FControllerMap1->LevelOf(value); }, 0, 127,
                      {1, 2, 4, 8, 16, 32, 64}, 0);
    AddGridChoice(205, QStringLiteral("Controller Map Grid"));

    connect(FControllerMap1->VertScrollBar(), &QScrollBar::valueChanged, FMargin, &TMapMargin::RefreshScale);
    connect(LStretcher(), &QToolButton::clicked, this, [this] { RunGuarded([this] { LStretcherClick(); }); });
    connect(RStretcher(), &QToolButton::clicked, this, [this] { RunGuarded([this] { RStretcherClick(); }); });
}

void TControllerForm::GridChanged(TGridKind value)
{
    FControllerMap1->SetGrid(value);
}

TMidiTrackStream *TControllerForm::ShownTrack() const
{
    TMidiData *song = FControllerMap1->MidiData();
    const int track = FControllerMap1->Track();
    if (!song || track < 0 || track >= song->TrackCount())
        return nullptr;
    return song->GetTrack(track);
}

void TControllerForm::SetValueOf(const TTrackEvent *event, int value)
{
    TMidiTrackStream *track = ShownTrack();
    if (!MainForm || !track || !event)
        return;
    const int32_t tick = event->Time;
    {
        TMidiPlayer::TSongEdit edit(MainForm->MidiPlayer());
        const int index = track->EventIndex(event);
        if (index < 0)
            return;
        TEventData data = event->Data;
        data.Data2 = uint8_t(std::clamp(value, 0, 127));
        track->ReplaceEvent(index, tick, data, 0);
    }
    FControllerMap1->PickAt(tick);
    MainForm->SongChanged();
}

void TControllerForm::InsertValue(int32_t tick, int value)
{
    TMidiTrackStream *track = ShownTrack();
    if (!MainForm || !track || tick < 0)
        return;
    const TEventData data(uint8_t(Midi::Controller | (track->Channel & 0x0F)), FControllerMap1->Controller(),
                          uint8_t(std::clamp(value, 0, 127)));
    {
        TMidiPlayer::TSongEdit edit(MainForm->MidiPlayer());
        track->InsertEvent(tick, data, 0);
    }
    MainForm->SongChanged();
}

void TControllerForm::DeleteValue(const TTrackEvent *event)
{
    TMidiTrackStream *track = ShownTrack();
    if (!MainForm || !track || !event)
        return;
    {
        TMidiPlayer::TSongEdit edit(MainForm->MidiPlayer());
        const int index = track->EventIndex(event);
        if (index < 0)
            return;
        track->DeleteEvent(index);
    }
    MainForm->SongChanged();
}

QString TControllerForm::ControllerTitle(int controller)
{
    const char *name = ControllerNames[size_t(controller & 0x7F)];
    return *name ? QString::fromLatin1(name) : QStringLiteral("Controller %1").arg(controller);
}

void TControllerForm::SetController(int controller)
{
    FControllerMap1->SetController(TController(controller));
    if (FcbController->currentIndex() != FControllerMap1->Controller())
        FcbController->setCurrentIndex(FControllerMap1->Controller());
    UpdateCaption();
}

void TControllerForm::UpdateCaption()
{
    SetTrackCaption(ControllerTitle(FControllerMap1->Controller()), FControllerMap1->Track());
}

void TControllerForm::FormShow()
{
    if (MainForm)
        FControllerMap1->SetTrack(MainForm->CurrentTrack());
    TBarForm::FormShow();
    UpdateCaption();
    LayOutMargin();
}

void TControllerForm::FormResize()
{
    TBarForm::FormResize();
    LayOutMargin();
}

bool TControllerForm::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == FControllerMap1 && event->type() == QEvent::Resize)
        LayOutMargin();
    return TBarForm::eventFilter(watched, event);
}

void TControllerForm::LayOutMargin()
{
    FMargin->FollowRuler(FControllerMap1->RulerTop());
}

void TControllerForm::LStretcherClick()
{
    FControllerMap1->SetQNWidth(FControllerMap1->QNWidth() - 1);
}

void TControllerForm::RStretcherClick()
{
    FControllerMap1->SetQNWidth(FControllerMap1->QNWidth() + 1);
}

void TControllerForm::UpdateView(bool positionOnly)
{
    TBarForm::UpdateView(positionOnly);
    if (!MainForm)
        return;
    FControllerMap1->SetSelStart(MainForm->SelectionStart(), false);
    FControllerMap1->SetSelEnd(MainForm->SelectionEnd(), false);
    FControllerMap1->SetActivePosition(MainForm->PlayPosition());
    if (!positionOnly)
        FControllerMap1->repaint();
}

QFrame *TControllerForm::pnlLeftMargin() const
{
    return FMargin->Panel();
}
