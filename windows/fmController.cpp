// SPDX-License-Identifier: GPL-3.0-or-later
#include "windows/fmController.h"

#include "controls/cmpControllerMap.h"
#include "controls/cmpMapMargin.h"
#include "controls/cmpMidiGrid.h"
#include "engine/cmpSongSession.h"
#include "model/cmpMidiData.h"
#include "windows/fmMainForm.h"
#include "windows/fmMapPoint.h"
#include "windows/unitApplication.h"

#include <QComboBox>

#include <algorithm>

// Builds the map, the controller choice and the edit callbacks, then sets the scale and adds the
// grid choice. The map reports what the user did; the song is changed here, through the main
// form's session, and SongChanged follows each edit. Track 0 is a placeholder until FormShow sets
// the current track.
TControllerForm::TControllerForm(QWidget *parent) : TMapForm(parent)
{
    setObjectName(QStringLiteral("ControllerForm"));
    SetClientSize(QSize(DesignClientWidth, ClientHeight));

    FControllerMap1 = new TControllerMap(ContentArea());
    FControllerMap1->setObjectName(QStringLiteral("ControllerMap1"));
    FControllerMap1->SetColor(Qt::white);
    if (MainForm)
        FControllerMap1->SetMidiData(&MainForm->MidiData());
    FControllerMap1->SetTrack(0);
    FControllerMap1->SetQNWidth(32);
    PlaceMap(FControllerMap1);

    // The controller shown, chosen on the tool strip next to "Shrink".
    FcbController = new QComboBox(ToolStrip());
    FcbController->setObjectName(QStringLiteral("cbController"));
    FcbController->setToolTip(QStringLiteral("Controller"));
    FcbController->setFocusPolicy(Qt::NoFocus);
    // Each item's index equals its controller number, 0 to 127, and pitch bend follows at index
    // 128. The handler below compares the index with PitchBendItem, so the order of the items must
    // not change.
    for (int number = 0; number < 128; ++number)
        FcbController->addItem(QStringLiteral("%1 %2").arg(number).arg(ControllerTitle(number)), number);
    FcbController->addItem(QString::fromLatin1(PitchBendTitle), PitchBendItem);
    FcbController->setCurrentIndex(FControllerMap1->Controller());
    FcbController->setGeometry(27, 2, 170, 22);
    connect(FcbController, &QComboBox::activated, this, [this](int index) {
        RunGuarded([this, index] {
            if (index == PitchBendItem)
                ShowPitchBend();
            else
                SetController(index);
        });
    });

    FControllerMap1->OnPointValueChanged = [this](QObject *, const TTrackEvent *event, int value) {
        RunGuarded([&] { SetValueOf(event, value); });
    };
    FControllerMap1->OnInsertPoint = [this](QObject *, int32_t tick, int value) {
        RunGuarded([&] { InsertValue(tick, value); });
    };
    FControllerMap1->OnDeletePoint = [this](QObject *, const TTrackEvent *event, int) {
        RunGuarded([&] { DeleteValue(event); });
    };
    FControllerMap1->OnEditPoint = [this](QObject *, const TTrackEvent *event, int value) {
        RunGuarded([&] { EditValue(event, value); });
    };
    FControllerMap1->OnInsertKey = [this](QObject *) { RunGuarded([this] { InsertTypedValue(); }); };
    UpdateScale();
    AddGridChoice(205, QStringLiteral("Controller Map Grid"));
}

// Null without a song or with a track number out of range. The edit methods look the track up anew
// each time instead of keeping a pointer.
TMidiTrackStream *TControllerForm::ShownTrack() const
{
    TMidiData *song = FControllerMap1->MidiData();
    const int track = FControllerMap1->Track();
    if (!song || track < 0 || track >= song->TrackCount())
        return nullptr;
    return song->GetTrack(track);
}

// Negative when there is no track or no event. Callers test the index before they read through the
// event pointer, because the event may have left the track since the pointer was taken.
int TControllerForm::IndexOf(const TTrackEvent *event) const
{
    TMidiTrackStream *track = ShownTrack();
    return track && event ? track->EventIndex(event) : -1;
}

void TControllerForm::SetValueOf(const TTrackEvent *event, int value)
{
    const int index = IndexOf(event);
    if (!MainForm || index < 0)
        return;
    // Read before the edit, so that picking the point afterwards does not depend on the event
    // pointer.
    const int32_t tick = event->Time;
    if (FControllerMap1->PitchBend())
        MainForm->Session().ChangePitchBend(FControllerMap1->Track(), index, value);
    else
        MainForm->Session().ChangeController(FControllerMap1->Track(), index, uint8_t(std::clamp(value, 0, 127)));
    // The point is found again by its tick, and then SongChanged announces the finished edit.
    FControllerMap1->PickAt(tick);
    MainForm->SongChanged();
}

void TControllerForm::InsertValue(int32_t tick, int value)
{
    TMidiTrackStream *track = ShownTrack();
    if (!MainForm || !track || tick < 0)
        return;
    InsertEvent(tick, track->Channel, value);
    MainForm->SongChanged();
}

// Inserts without checks or notification: the caller must have made sure that MainForm exists and
// must call SongChanged itself. That lets EditValue combine it with a deletion. The clamp comes
// before the cast because uint8_t would wrap, turning 300 into 44 instead of 127.
void TControllerForm::InsertEvent(int32_t tick, uint8_t channel, int value)
{
    if (FControllerMap1->PitchBend())
        MainForm->Session().InsertPitchBend(FControllerMap1->Track(), tick, channel, value);
    else
        MainForm->Session().InsertController(FControllerMap1->Track(), tick, channel, FControllerMap1->Controller(),
                                             uint8_t(std::clamp(value, 0, 127)));
}

// Finds the value in force at tick by walking the track from its start; the last match at or
// before tick wins, and 0 is returned if there is none. The early break relies on events being in
// time order.
int TControllerForm::ValueAt(int32_t tick) const
{
    const TMidiTrackStream *track = ShownTrack();
    if (!track)
        return 0;
    const bool bend = FControllerMap1->PitchBend();
    int value = 0;
    for (int i = 0; i < track->EventCount(); ++i) {
        const TTrackEvent *event = track->GetEvent(i);
        if (event->Time > tick)
            break;
        // The high four bits hold the kind of message. The low four, the channel, are ignored, so
        // a match on another channel counts too.
        const uint8_t status = event->Data.Status;
        if (bend && (status & 0xF0) == Midi::PitchBend)
            value = (event->Data.Data2 << 7 | event->Data.Data1) - 8192;
        else if (!bend && (status & 0xF0) == Midi::Controller && event->Data.Data1 == FControllerMap1->Controller())
            value = event->Data.Data2;
    }
    return value;
}

// Lets the user type a new value and place for a point. An unchanged place leads to a change in
// place, a new one to a deletion plus an insertion.
void TControllerForm::EditValue(const TTrackEvent *event, int value)
{
    TMidiTrackStream *track = ShownTrack();
    if (!MainForm || !track || IndexOf(event) < 0)
        return;
    // Copies, because the dialog runs its own event loop and the event may be gone when it
    // returns.
    const int32_t tick = event->Time;
    const TEventData data = event->Data;
    TMapPointForm dialog(this, ShownTitle(), QStringLiteral("&Value"), FControllerMap1->MinValue(),
                         FControllerMap1->MaxValue());
    dialog.SetPlace(FControllerMap1->MidiData(), tick);
    dialog.SetValue(value);
    if (dialog.exec() != QDialog::Accepted)
        return;
    // The song may have changed while the dialog was open.
    const int index = IndexOf(event);
    // The index test comes first, since the later ones read through the pointer. Finding the
    // pointer in the track is not enough, as a different event could now be at that address; time,
    // status and first data byte must match as well. On a mismatch the typed input is dropped.
    if (index < 0 || ShownTrack() != track || event->Time != tick || event->Data.Status != data.Status ||
        event->Data.Data1 != data.Data1)
        return;
    const int32_t place = dialog.PlaceTick();
    if (place == tick) {
        // Accepting the dialog without a change makes no edit.
        if (dialog.Value() == value)
            return;
        SetValueOf(event, dialog.Value());
        return;
    }
    {
        // The group lives until the closing brace, so it encloses both the deletion and the
        // insertion and has ended before SongChanged is called.
        TSongSession::TEditGroup group(MainForm->Session(), FControllerMap1->PitchBend() ? "Change Pitch Bend"
                                                                                          : "Change Controller");
        if (FControllerMap1->PitchBend())
            MainForm->Session().DeletePitchBend(FControllerMap1->Track(), index);
        else
            MainForm->Session().DeleteController(FControllerMap1->Track(), index);
        // The channel comes from the copied status byte and not from the track, so a moved event
        // keeps its own: status 0xB3 gives channel 3.
        InsertEvent(place, uint8_t(data.Status & 0x0F), dialog.Value());
    }
    FControllerMap1->PickAt(place);
    MainForm->SongChanged();
}

void TControllerForm::InsertTypedValue()
{
    TMidiTrackStream *track = ShownTrack();
    if (!MainForm || !track)
        return;
    // A negative play position is raised to 0, so the dialog never starts before the song.
    const int32_t tick = std::max(MainForm->PlayPosition(), 0);
    TMapPointForm dialog(this, ShownTitle(), QStringLiteral("&Value"), FControllerMap1->MinValue(),
                         FControllerMap1->MaxValue());
    dialog.SetPlace(FControllerMap1->MidiData(), tick);
    // Proposes the value already in force there, so accepting it unchanged leaves the level at
    // that point as it was.
    dialog.SetValue(ValueAt(tick));
    // The comparison catches a track that was switched or removed while the dialog was open;
    // nothing is inserted then.
    if (dialog.exec() != QDialog::Accepted || ShownTrack() != track)
        return;
    const int32_t place = dialog.PlaceTick();
    InsertEvent(place, track->Channel, dialog.Value());
    FControllerMap1->PickAt(place);
    MainForm->SongChanged();
}

// The event pointer serves just to find the index; the session deletes by track and index.
void TControllerForm::DeleteValue(const TTrackEvent *event)
{
    const int index = IndexOf(event);
    if (!MainForm || index < 0)
        return;
    if (FControllerMap1->PitchBend())
        MainForm->Session().DeletePitchBend(FControllerMap1->Track(), index);
    else
        MainForm->Session().DeleteController(FControllerMap1->Track(), index);
    MainForm->SongChanged();
}

QString TControllerForm::ControllerTitle(int controller)
{
    // The mask keeps the index within 0 to 127. An empty name in the table falls back to the
    // number, as in "Controller 3".
    const char *name = ControllerNames[size_t(controller & 0x7F)];
    return *name ? QString::fromLatin1(name) : QStringLiteral("Controller %1").arg(controller);
}

// Leaves pitch bend mode first, because UpdateScale and ShownTitle test that mode before they look
// at the controller. The box is then set from the map's own value, which matters when the call did
// not come from the box.
void TControllerForm::SetController(int controller)
{
    FControllerMap1->SetPitchBend(false);
    FControllerMap1->SetController(TController(controller));
    if (FcbController->currentIndex() != FControllerMap1->Controller())
        FcbController->setCurrentIndex(FControllerMap1->Controller());
    UpdateScale();
    UpdateCaption();
}

// The counterpart of SetController. The map keeps its controller number, but the title and scale
// ignore it while pitch bend is on.
void TControllerForm::ShowPitchBend()
{
    FControllerMap1->SetPitchBend(true);
    if (FcbController->currentIndex() != PitchBendItem)
        FcbController->setCurrentIndex(PitchBendItem);
    UpdateScale();
    UpdateCaption();
}

// Must run after the map has changed mode, since the mode picks the range and the list of steps.
// The margin gets a function that asks the map for each level, so its marks use the same
// conversion as the graph.
void TControllerForm::UpdateScale()
{
    if (FControllerMap1->PitchBend())
        Margin()->SetScale([this](int value) { return FControllerMap1->LevelOf(value); }, TControllerMap::MinBend,
                           TControllerMap::MaxBend, {512, 1024, 2048, 4096, 8192}, 0);
    else
        Margin()->SetScale([this](int value) { return FControllerMap1->LevelOf(value); }, 0, 127,
                           {1, 2, 4, 8, 16, 32, 64}, 0);
}

QString TControllerForm::ShownTitle() const
{
    return FControllerMap1->PitchBend() ? QString::fromLatin1(PitchBendTitle)
                                        : ControllerTitle(FControllerMap1->Controller());
}

void TControllerForm::UpdateCaption()
{
    SetTrackCaption(ShownTitle(), FControllerMap1->Track());
}

void TControllerForm::FormShow()
{
    // The track is set before the base class shows the form, and the caption, which names that
    // track, is written last.
    if (MainForm)
        FControllerMap1->SetTrack(MainForm->CurrentTrack());
    TMapForm::FormShow();
    UpdateCaption();
}
