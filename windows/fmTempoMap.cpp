// SPDX-License-Identifier: GPL-3.0-or-later
#include "windows/fmTempoMap.h"

#include "controls/cmpMapMargin.h"
#include "controls/cmpTempoMap.h"
#include "controls/cmpTimerSpeedButton.h"
#include "controls/unitTempoEvent.h"
#include "engine/cmpMidiPosition.h"
#include "engine/cmpSongSession.h"
#include "model/cmpMidiData.h"
#include "windows/fmMainForm.h"
#include "windows/fmMapPoint.h"
#include "windows/unitApplication.h"

#include <QFrame>
#include <QStyle>

#include <algorithm>

namespace {

// Hosts the tempo graph and turns what it reports (a dragged value, an insertion, a deletion, a
// request to edit) into tempo commands of the song session. Tempos arrive in beats per minute, and
// UsPerQuarter converts them using the beat unit of the bar concerned. Events arrive as pointers,
// so each edit of an existing change first looks up its index in track 0 and gives up if there is
// none. After its commands an edit calls SongChanged on the main window. The two stretch buttons
// alter the visible tempo range, not the song.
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
    // The limit of 16 keeps the shift below well inside 64 bits.
    exponent = std::clamp(exponent, 0, 16);
    const int64_t scaled = int64_t(60000000) << exponent;
    // At least 1 bpm, so the division cannot be by zero. 120 bpm gives 240000000 / 480 = 500000
    // with quarter beats (exponent 2) and 480000000 / 480 = 1000000 with eighth beats (exponent
    // 3).
    const int64_t divisor = int64_t(4) * std::max(bpm, 1);
    // Adding half the divisor rounds to the nearest: 70 bpm in quarters is 857142.86 and becomes
    // 857143. The upper limit is the largest value that fits a tempo event's three bytes; 1 bpm in
    // quarters would be 60000000 and is cut to it.
    return int32_t(std::clamp<int64_t>((scaled + divisor / 2) / divisor, 1, 0xFFFFFF));
}

} // namespace

TTempoMapForm::TTempoMapForm(QWidget *parent) : TMapForm(parent)
{
    setObjectName(QStringLiteral("TempoMapForm"));
    SetClientSize(QSize(DesignClientWidth, ClientHeight));
    QFont large = font();
    large.setPixelSize(17);
    ContentArea()->setFont(large);

    FUStretcher = NewMarginButton(pnlLeftMargin(), "UStretcher", QStyle::SP_ArrowUp);
    FUStretcher->setToolTip(QStringLiteral("Stretch tempo"));
    FUStretcher->move(3, 3);
    FDStretcher = NewMarginButton(pnlLeftMargin(), "DStretcher", QStyle::SP_ArrowDown);
    FDStretcher->setToolTip(QStringLiteral("Squeeze tempo"));
    // A starting place only; LayOutMargin moves the button to the panel's foot.
    FDStretcher->move(3, 259);

    FTempoMap1 = new TTempoMap(ContentArea());
    FTempoMap1->setObjectName(QStringLiteral("TempoMap1"));
    FTempoMap1->SetColor(Qt::white);
    QFont small = font();
    small.setPixelSize(11);
    FTempoMap1->setFont(small);
    // Without a main window the map gets no song here, and the edit handlers return before
    // changing anything.
    if (MainForm)
        FTempoMap1->SetMidiData(&MainForm->MidiData());
    FTempoMap1->SetTrack(0);
    FTempoMap1->SetQNWidth(32);
    PlaceMap(FTempoMap1);

    FTempoMap1->OnPointValueChanged = [this](QObject *, const TTrackEvent *event, int bpm) {
        RunGuarded([&] { SetTempoOf(event, bpm); });
    };
    FTempoMap1->OnInsertPoint = [this](QObject *, int32_t tick, int bpm) {
        RunGuarded([&] { InsertTempo(tick, bpm); });
    };
    FTempoMap1->OnDeletePoint = [this](QObject *, const TTrackEvent *event, int) {
        RunGuarded([&] { DeleteTempo(event); });
    };
    FTempoMap1->OnEditPoint = [this](QObject *, const TTrackEvent *event, int bpm) {
        RunGuarded([&] { EditTempo(event, bpm); });
    };
    FTempoMap1->OnInsertKey = [this](QObject *) { RunGuarded([this] { InsertTypedTempo(); }); };
    Margin()->SetScale([this](int bpm) { return FTempoMap1->LevelOf(bpm); }, 0, TTempoMap::MaxBpm,
                       {10, 20, 25, 50, 100, 200, 250, 500}, 24);
    AddGridChoice(27, QStringLiteral("Tempo Map Grid"));

    connect(FUStretcher, &QToolButton::clicked, this, [this] { RunGuarded([this] { UStretcherClick(); }); });
    connect(FDStretcher, &QToolButton::clicked, this, [this] { RunGuarded([this] { DStretcherClick(); }); });
}

void TTempoMapForm::FormShow()
{
    TMapForm::FormShow();
    SetTrackCaption(QStringLiteral("Tempo Map"), 0);
}

void TTempoMapForm::LayOutMargin()
{
    TMapForm::LayOutMargin();
    // Runs after the base class has laid out the margin. The 21 pixel high button ends one pixel
    // above the foot: a panel 281 high puts it at 259.
    FDStretcher->move(FDStretcher->x(), pnlLeftMargin()->height() - FDStretcher->height() - 1);
}

int TTempoMapForm::IndexOf(const TTrackEvent *event) const
{
    TMidiData *song = FTempoMap1->MidiData();
    if (!song || song->TrackCount() == 0 || !event)
        return -1;
    return song->GetTrack(0)->EventIndex(event);
}

void TTempoMapForm::SetTempoOf(const TTrackEvent *event, int bpm)
{
    const int index = IndexOf(event);
    if (!MainForm || index < 0)
        return;
    // Read before the command, so that the event is not needed afterwards; the pick below goes by
    // tick for the same reason.
    const int32_t tick = event->Time;
    MainForm->Session().ChangeTempo(
        index, uint32_t(UsPerQuarter(std::clamp(bpm, TTempoMap::MinBpm, TTempoMap::MaxBpm), FTempoMap1->BeatUnitAt(tick))));
    FTempoMap1->PickAt(tick);
    MainForm->SongChanged();
}

void TTempoMapForm::InsertTempo(int32_t tick, int bpm)
{
    TMidiData *song = FTempoMap1->MidiData();
    if (!MainForm || !song || song->TrackCount() == 0 || tick < 0)
        return;
    MainForm->Session().InsertTempo(
        tick, uint32_t(UsPerQuarter(std::clamp(bpm, TTempoMap::MinBpm, TTempoMap::MaxBpm), FTempoMap1->BeatUnitAt(tick))));
    MainForm->SongChanged();
}

void TTempoMapForm::DeleteTempo(const TTrackEvent *event)
{
    const int index = IndexOf(event);
    if (!MainForm || index < 0)
        return;
    MainForm->Session().DeleteTempo(index);
    MainForm->SongChanged();
}

uint32_t TTempoMapForm::TempoAt(int32_t tick, int bpm) const
{
    // A change at the start of a bar counts that bar's beats.
    TMidiPosition position;
    // Uses a position object of its own to find the time signature in force at tick, which decides
    // what one beat is.
    position.SetMidiData(FTempoMap1->MidiData());
    position.SetPosition(tick);
    return uint32_t(UsPerQuarter(std::clamp(bpm, TTempoMap::MinBpm, TTempoMap::MaxBpm), position.DenominatorExponent()));
}

void TTempoMapForm::EditTempo(const TTrackEvent *event, int bpm)
{
    TMidiData *song = FTempoMap1->MidiData();
    if (!MainForm || !song || IndexOf(event) < 0)
        return;
    const int32_t tick = event->Time;
    TMapPointForm dialog(this, QStringLiteral("Tempo Change"), QStringLiteral("Beats per &minute"), TTempoMap::MinBpm,
                         TTempoMap::MaxBpm);
    dialog.SetPlace(song, tick);
    dialog.SetValue(bpm);
    if (dialog.exec() != QDialog::Accepted)
        return;
    // The song may have changed while the dialog was open.
    const int index = IndexOf(event);
    // The index is tested first, so an event that has left the song is not read. Time and tempo
    // are then checked in case the pointer now leads to a different event.
    if (index < 0 || event->Time != tick || TempoOf(*song->GetTrack(0), *event) < 0)
        return;
    const int32_t place = dialog.PlaceTick();
    if (place == tick) {
        // Nothing was altered, so no command is made.
        if (dialog.Value() == bpm)
            return;
        MainForm->Session().ChangeTempo(index, TempoAt(tick, dialog.Value()));
    } else {
        // A move takes two commands; the group makes them one and ends with this block, before the
        // views are told.
        TSongSession::TEditGroup group(MainForm->Session(), "Change Tempo");
        // Deleting comes first because the index holds only until the track changes; an insertion
        // at an earlier place could shift it.
        MainForm->Session().DeleteTempo(index);
        // The tempo is worked out for the new place even if the typed value is unchanged: 120 bpm
        // moved from 4/4 to 6/8 goes from 500000 to 1000000 microseconds per quarter.
        MainForm->Session().InsertTempo(place, TempoAt(place, dialog.Value()));
    }
    FTempoMap1->PickAt(place);
    MainForm->SongChanged();
}

void TTempoMapForm::InsertTypedTempo()
{
    TMidiData *song = FTempoMap1->MidiData();
    if (!MainForm || !song || song->TrackCount() == 0)
        return;
    TMidiPosition position;
    position.SetMidiData(song);
    // A negative play position is raised to the start of the song.
    position.SetPosition(std::max(MainForm->PlayPosition(), 0));
    TMapPointForm dialog(this, QStringLiteral("Insert Tempo"), QStringLiteral("Beats per &minute"), TTempoMap::MinBpm,
                         TTempoMap::MaxBpm);
    dialog.SetPlace(song, position.Position());
    dialog.SetValue(TempoToBpm(position.MsPerQuarter(), position.DenominatorExponent()));
    // The track count is tested again because the song may have changed while the dialog was open.
    if (dialog.exec() != QDialog::Accepted || song->TrackCount() == 0)
        return;
    const int32_t place = dialog.PlaceTick();
    MainForm->Session().InsertTempo(place, TempoAt(place, dialog.Value()));
    FTempoMap1->PickAt(place);
    MainForm->SongChanged();
}

void TTempoMapForm::UStretcherClick()
{
    // A lower maximum spreads fewer beats per minute over the same height, which stretches the
    // graph. The margin takes its levels from the map, so it is refreshed after the change.
    FTempoMap1->SetMaxTempo(FTempoMap1->MaxTempo() - MaxTempoStep);
    Margin()->RefreshScale();
}

void TTempoMapForm::DStretcherClick()
{
    FTempoMap1->SetMaxTempo(FTempoMap1->MaxTempo() + MaxTempoStep);
    Margin()->RefreshScale();
}
