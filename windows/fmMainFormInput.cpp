// SPDX-License-Identifier: GPL-3.0-or-later
// The main window's MIDI input: the input component and the devices it
// listens to, the echo that follows the current track, the recording of
// takes from the Record command and their filing when the player stops,
// step entry of notes from a MIDI keyboard, and the three tool windows
// (takes, step mode, playback tempo).
#include "windows/fmMainForm.h"

#include "engine/cmpInstrument.h"
#include "engine/cmpMetronome.h"
#include "engine/cmpMidiInput.h"
#include "engine/cmpMidiPlayer.h"
#include "engine/cmpSongSession.h"
#include "engine/cmpTrackOutputs.h"
#include "model/cmpMidiData.h"
#include "model/unitVirtualMemory.h"
#include "platform/qt/unitQtUiThread.h"
#include "windows/PlaybackTempoForm.h"
#include "windows/fmStepMode.h"
#include "windows/fmTakes.h"
#include "windows/unitApplication.h"
#include "windows/unitDialogs.h"

#include <QAction>
#include <QMenu>
#include <QMessageBox>
#include <QSlider>
#include <QStatusBar>
#include <QToolButton>

#include <exception>
#include <mutex>
#include <utility>

void TMainForm::CreateInput()
{
    FSession->CreateInput();
    FMidiInput->SetEchoPort(::TMidiInput::NoEcho);
    FMidiInput->SetChannelOverride(-1);
    FMidiInput->SetStepMode(false);
    // The echo shares its device with the routing, which the timer thread plays.
    FMidiInput->SetSendLock(FMidiPlayer->SharedLock());
    FMidiInput->SetPostToUi(MakeUiThreadPoster(this));
    FMidiInput->OnStepData = [this](::TMidiInput *, const TEventData &data) {
        RunGuarded([this, &data] { MidiInputStepData(data); });
    };
    FMidiInput->OnTakeFull = [this](::TMidiInput *) {
        ShowNotice({QMessageBox::Warning,
                    QStringLiteral("The take is full: what is played from now on is not recorded"), {},
                    QMessageBox::Ok, QMessageBox::Ok});
    };
    FMidiPlayer->SetMidiInput(FMidiInput.get());

    // The menu items show their marks; the commands decide them, so a
    // trigger's own toggle is undone before the command runs.
    for (QAction *item : {TrackStepModeRecord, ViewTakes, SongPlaybackTempo})
        item->setCheckable(true);
    const auto bindChecked = [this](QAction *action, void (TMainForm::*command)()) {
        connect(action, &QAction::triggered, this, [this, action, command](bool checked) {
            action->setChecked(!checked);
            RunGuarded([this, command] { (this->*command)(); });
        });
    };
    bindChecked(TrackStepModeRecord, &TMainForm::TrackStepModeRecordClick);
    bindChecked(ViewTakes, &TMainForm::mnuViewTakesClick);
    bindChecked(SongPlaybackTempo, &TMainForm::mnuSongPlaybackTempoClick);
    connect(mnuSong, &QMenu::aboutToShow, this, &TMainForm::Song1Click);
}

void TMainForm::ShutDownInput()
{
    // The tool windows tell this window when they go; they go while it is whole.
    delete FTakesWindow.data();
    delete FStepModeWindow.data();
    delete fmPlaybackTempo.data();
    if (!FMidiInput)
        return;
    FMidiInput->CloseAllDevices();
    FMidiInput->SetRecording(false, nullptr);
    FRecording = false;
}

void TMainForm::OpenSelectedInputs()
{
    // The devices follow the selection: at first showing, and at once when
    // the program properties are confirmed. A device already open stays
    // open (and keeps recording); one that will not open stays closed.
    for (size_t i = 0; i < FInputPorts.size(); ++i)
        FMidiInput->SetDeviceOpen(int(i), FInputPorts[i].Selected.Value);
}

bool TMainForm::AnyInputOpen() const
{
    for (int device = 0; device < ::TMidiInput::MaxDevices; ++device)
        if (FMidiInput->DeviceOpen(device))
            return true;
    return false;
}

void TMainForm::InputFollowsCurrentTrack()
{
    if (FCurrentTrack < 0 || FCurrentTrack >= FMidiData->TrackCount()) {
        FMidiInput->SetEchoPort(::TMidiInput::NoEcho);
        return;
    }
    try {
        FMidiInput->SetEchoPort(FTrackOutputs->PortOf(FCurrentTrack));
    } catch (const EMidiOutputPort &) {
        // A device that cannot play has been named to the user already by
        // the routing; the keyboard stays unheard rather than the song unopened.
    }
    FMidiInput->SetChannelOverride(FMidiData->GetTrack(FCurrentTrack)->Channel);
}

// ---------------------------------------------------------------- recording

void TMainForm::EndTakeRecording()
{
    if (!FMidiInput->Recording())
        return;
    // A recording in a loop files the takes of its last passes too.
    const int before = FMidiInput->TakeCount();
    FMidiInput->SetRecording(false, nullptr);
    FMetronome->SetRecording(false);
    // A take in which nothing was played is not kept, but said so: a
    // keyboard on the wrong input must not pass for a silent take.
    bool dropped = false;
    for (int i = FMidiInput->TakeCount() - 1; i >= before; --i)
        if (!::TMidiInput::HasRecorded(*FMidiInput->Takes(i))) {
            FSession->DeleteTake(i);
            dropped = true;
        }
    if (dropped)
        statusBar()->showMessage(QStringLiteral("Nothing was recorded, so no take was kept"), 10000);
    if (FRecording)
        for (int i = before; i < FMidiInput->TakeCount(); ++i)
            FFiledTakes.push_back(FMidiInput->Takes(i));
    // Listed at once; routed at the player's stop.
    if (FTakesWindow)
        FTakesWindow->RefreshTakes();
}

void TMainForm::btnRecordClick()
{
    if (!AnyInputOpen()) {
        // A take with nothing to listen to would stay empty: say where an
        // input is chosen instead, and leave the transport as it was.
        (FMidiPlayer->Play() ? btnPlay : FMidiPlayer->FastForward() ? btnFfwd : btnStop)->setChecked(true);
        MessageDlg(this, {QMessageBox::Information,
                          QStringLiteral("No MIDI input is open, so there is nothing to record. Choose one under "
                                         "File, Properties, MIDI Input."),
                          {}, QMessageBox::Ok, QMessageBox::Ok});
        return;
    }
    try {
        const bool fromStop = FMidiPlayer->State() == ::TMidiPlayer::psStopped;
        FMidiPlayer->SetStopAtEnd(false);
        FMidiInput->SetRecordStartTime(FMidiPlayer->Time());
        FMidiInput->SetLoop(Looping() ? FLoopStart : 0, Looping() ? FLoopEnd : 0);
        // The take's bank is read from what selects one on its device.
        const int echo = FMidiInput->EchoPort();
        const TInstrument *instrument =
            PortInstrument(echo != ::TMidiInput::NoEcho ? echo : FTrackOutputs->DefaultOutputPort());
        FMidiInput->SetBankController(!instrument                                       ? 0
                                      : instrument->BankSelectionMode() == bsController ? instrument->BankChangeRec()[1]
                                                                                        : -1);
        FMidiPlayer->PlayWithCountIn(StartMetronomeForTake(fromStop));
        // The count-in's clicks come before the take, in the device's milliseconds.
        const int64_t percent = FMidiPlayer->TempoPercent();
        const bool countedIn = fromStop && FMidiPlayer->CountInUs() > 0;
        FMidiInput->SetCountIn(countedIn ? int32_t(FMidiPlayer->CountInUs() * 100 / percent / 1000) : 0,
                               countedIn ? int32_t(FMidiPlayer->CountInBeatUs() * 100 / percent / 4000) : 0);
        FMidiInput->SetRecording(true, FMidiData.get());
        FRecording = true;
    } catch (...) {
        // A record that fails shows only as the Stop button going down.
        btnStop->setChecked(true);
    }
}

void TMainForm::FileRecordedTake()
{
    FMidiPlayer->SetStopAtEnd(true);
    if (!FRecording)
        return;
    // A close or quit ends the recording before it stops the player; should
    // anything else stop it first, the take is filed now.
    EndTakeRecording();
    FRecording = false;
    // Only the takes these recordings filed are routed, once, and only while
    // they are still listed: a take deleted or added to the song meanwhile
    // must not be routed, nor an older take a second time.
    bool routed = false;
    for (TMidiTrackStream *take : std::exchange(FFiledTakes, {})) {
        bool listed = false;
        for (int i = 0; i < FMidiInput->TakeCount(); ++i)
            listed = listed || FMidiInput->Takes(i) == take;
        if (listed && FTrackOutputs->IndexOfTrack(take) == -1) {
            RouteTake(*FMidiPlayer, *FTrackOutputs, take);
            routed = true;
        }
    }
    if (!routed)
        return;
    if (FTakesWindow)
        FTakesWindow->RefreshTakes();
    else
        mnuViewTakesClick();
}

void TMainForm::AddTakeToSong(int index)
{
    TMidiTrackStream *take = FMidiInput->Takes(index);
    if (!take)
        return;
    const int device = TakeOutputPort(*take, *FTrackOutputs);
    std::exception_ptr routingError;
    const bool heard = FTrackOutputs->IndexOfTrack(take) != -1;
    // One step of the undo history; playback takes the new track in from
    // the play position on.
    TMidiTrackStream *track = FSession->FileTake(FMidiInput->ReleaseTake(index), device, heard, &routingError);
    if (const TTrackOutput *output = FTrackOutputs->Items(FMidiData->TrackCount() - 1);
        output && output->Track() == track) {
        const TPatch *patch = FindPatch(output->PortId(), track->Patch, track->Bank);
        track->PatchName = patch ? patch->PatchName() : std::string();
    }
    if (FTakesWindow)
        FTakesWindow->RefreshTakes();
    SongChanged();
    if (routingError)
        std::rethrow_exception(routingError);
}

TMainForm::TTakesAnswer TMainForm::QueryTakes()
{
    if (FMidiInput->TakeCount() == 0)
        return TTakesAnswer::Keep;
    const QMessageBox::StandardButton answer = MessageDlg(
        this, {QMessageBox::Question,
               QStringLiteral("Add the recorded takes to %1?").arg(QString::fromStdString(FMidiData->DisplayName())),
               {}, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::Yes});
    if (answer == QMessageBox::No)
        return TTakesAnswer::Discard;
    if (answer != QMessageBox::Yes)
        return TTakesAnswer::Cancel;
    while (FMidiInput->TakeCount() > 0) {
        try {
            AddTakeToSong(0);
        } catch (const EMidiOutputPort &) {
            // The track is in the song; only its device would not open,
            // which does not matter to a song about to be closed.
        }
    }
    return TTakesAnswer::Keep;
}

void TMainForm::DiscardTakes()
{
    FSession->UnrouteTakes();
    while (FMidiInput->TakeCount() > 0)
        FMidiInput->DeleteTake(FMidiInput->TakeCount() - 1);
    if (FTakesWindow)
        FTakesWindow->RefreshTakes();
}

// ---------------------------------------------------------------- step mode

bool TMainForm::SetStepMode(bool on)
{
    FPendingStepNotes = 0;
    TrackStepModeRecord->setChecked(on);
    for (QToolButton *button : pnlTransport->findChildren<QToolButton *>())
        button->setEnabled(!on);
    FMidiInput->SetStepMode(on);
    return on;
}

void TMainForm::TrackStepModeRecordClick()
{
    if (SetStepMode(!TrackStepModeRecord->isChecked())) {
        if (!FStepModeWindow) {
            FStepModeWindow = new TStepModeForm(this);
            PassTransportKeys(FStepModeWindow);
            FStepModeWindow->show();
        }
    } else if (FStepModeWindow) {
        FStepModeWindow->close();
    }
}

void TMainForm::MidiInputStepData(const TEventData &data)
{
    int32_t step = FMidiData->PPQN();
    bool half = false;
    if (FStepModeWindow) {
        const TStepLength length = FStepModeWindow->StepLength(FMidiData->PPQN());
        step = length.Ticks;
        half = length.Half;
    }
    if (FCurrentTrack < 0 || FCurrentTrack >= FMidiData->TrackCount())
        return;
    TMidiTrackStream *track = FMidiData->GetTrack(FCurrentTrack);
    const uint8_t kind = data.Status & 0xF0;
    if (kind == Midi::NoteOn) {
        // Both halves of the note or neither: a track that cannot take two
        // more events is left as it is.
        FSession->StepNote(FCurrentTrack, FMidiPlayer->Position(), half ? step / 2 : step, track->Channel & 0x0F,
                           data.Data1, data.Data2);
        ++FPendingStepNotes;
        SongChanged();
    } else if (kind == Midi::NoteOff && FPendingStepNotes > 0) {
        if (--FPendingStepNotes == 0) {
            FMidiPlayer->SetPosition(FMidiPlayer->Position() + step);
            NotifyChildren(true);
            UpdateDisplays();
        }
    }
}

// ---------------------------------------------------------------- tool windows

TStepModeForm *TMainForm::StepModeWindow() const
{
    return FStepModeWindow.data();
}

TTakesForm *TMainForm::TakesWindow() const
{
    return FTakesWindow.data();
}

void TMainForm::mnuViewTakesClick()
{
    if (FTakesWindow) {
        delete FTakesWindow.data();
        return;
    }
    auto *window = new TTakesForm(this);
    PassTransportKeys(window);
    window->SetMidiData(FMidiData.get());
    window->SetMidiInput(FMidiInput.get());
    window->SetTrackOutputs(FTrackOutputs.get());
    window->SetMidiPlayer(FMidiPlayer.get());
    FTakesWindow = window;
    window->show();
    ViewTakes->setChecked(true);
}

void TMainForm::TakesWindowClosed()
{
    ViewTakes->setChecked(false);
    FTakesWindow = nullptr;
}

void TMainForm::mnuSongPlaybackTempoClick()
{
    if (fmPlaybackTempo) {
        fmPlaybackTempo->close();
        return;
    }
    fmPlaybackTempo = new TfmPlaybackTempo(this);
    PassTransportKeys(fmPlaybackTempo);
    fmPlaybackTempo->TrackBar1->setValue(FMidiPlayer->TempoPercent());
    fmPlaybackTempo->show();
}

void TMainForm::Song1Click()
{
    SongPlaybackTempo->setChecked(!fmPlaybackTempo.isNull());
}

void TMainForm::PlaybackTempoMessage(int percent)
{
    FMidiPlayer->SetTempoPercent(percent);
}
