// SPDX-License-Identifier: GPL-3.0-or-later
// Playback control in the main window: the routing and the player, the
// transport buttons and keys, the player's notifications, the 100 ms refresh
// of the position, time and tempo displays, Go To Start / End and stepping
// by the position display.
#include "windows/fmMainForm.h"

#include "controls/cmpPosDisplay.h"
#include "controls/cmpTimeDisplay.h"
#include "engine/cmpInstrument.h"
#include "engine/cmpMetronome.h"
#include "engine/cmpMidiInput.h"
#include "engine/cmpMidiOutput.h"
#include "engine/cmpMidiPlayer.h"
#include "engine/cmpSongSession.h"
#include "engine/cmpTrackOutputs.h"
#include "model/cmpMidiData.h"
#include "model/unitAutosave.h"
#include "model/unitMidiGlobals.h"
#include "platform/qt/unitQtUiThread.h"
#include "windows/fmQuarvel.h"
#include "windows/unitApplication.h"
#include "windows/unitKeyPreview.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QStatusBar>
#include <QTimer>
#include <QToolButton>

#include <mutex>

void TMainForm::CreateTransport()
{
    // The routing of the song and the player (which the undo history watches).
    FSession->CreatePlayer();
    FMidiPlayer->SetTimerPeriod(1);
    FMidiPlayer->SetTimerResolution(4);
    FMidiPlayer->SetBoostPriority(false);
    FMidiPlayer->SetTrackOutputs(FTrackOutputs.get());
    // The stop at the end of the song is found on the timer thread and
    // handled here, on this window's thread.
    FMidiPlayer->SetPostToUi(MakeUiThreadPoster(this));
    FMidiPlayer->OnStop = [this](::TMidiPlayer *) { MidiPlayerStop(); };
    FMidiPlayer->OnPlay = [this](::TMidiPlayer *) { MidiPlayerPlay(); };
    FMidiPlayer->OnFastForward = [this](::TMidiPlayer *) { MidiPlayerFastForward(); };

    UpdateTimer = new QTimer(this);
    UpdateTimer->setObjectName(QStringLiteral("UpdateTimer"));
    UpdateTimer->setInterval(100);
    connect(UpdateTimer, &QTimer::timeout, this, [this] { RunGuarded([this] { UpdateTimerTimer(); }); });
}

TMainForm::~TMainForm()
{
    // The window's place is stored while the window is still whole.
    SaveDesktopState();
    UpdateTimer->stop();
    // No input device delivers and no take is recorded once the player goes.
    ShutDownInput();
    // The views go while the main window they unregister from is whole.
    for (QMdiSubWindow *window : FMdiArea->subWindowList())
        delete window;
    // The player first (it plays the routing), then the routing, whose
    // ports may still ask the devices' instruments how to change banks.
    FMidiPlayer.reset();
    FTrackOutputs.reset();
    // The takes go after the routing that may play them.
    FMidiInput.reset();
    for (int i = 0; i < int(FOutputPorts.size()); ++i)
        if (PortInstruments(i) == FOutputPorts[size_t(i)].Instrument.get())
            SetPortInstrument(i, nullptr);
    FOutputPorts.clear();
    if (MainForm == this)
        MainForm = nullptr;
}

void TMainForm::AttachSong()
{
    FSilentDevice = FSession->RouteSong();
    FMidiPlayer->Refresh();
}

void TMainForm::DetachSong()
{
    FMidiPlayer->SetPlay(false);
    FMidiPlayer->SetPosition(0);
    FSession->UnrouteSong();
    FMidiPlayer->Refresh();
}

void TMainForm::SendCurrentTrackPatch()
{
    if (FCurrentTrack < 0 || FCurrentTrack >= FTrackOutputs->Count())
        return;
    FSession->SendTrackPatch(FCurrentTrack);
}

int32_t TMainForm::PlayPosition() const
{
    return FMidiPlayer->Position();
}

void TMainForm::UpdateDisplays()
{
    int32_t bar = 0, beat = 0, tick = 0;
    FMidiPlayer->GetBarBeatTick(bar, beat, tick);
    int32_t tempo = 0, exponent = 0;
    FMidiPlayer->GetTempo(tempo, exponent);
    PosDisplay->SetBar(bar);
    PosDisplay->SetBeat(beat);
    PosDisplay->SetTick(tick);
    TimeDisplay->SetTime(FMidiPlayer->Time());
    TempoPanel->setText(QStringLiteral("Tempo %1").arg(TempoToBpm(tempo, exponent)));
    NotifyChildren(true);
}

void TMainForm::UpdateTimerTimer()
{
    UpdateDisplays();
    NotePlaybackPriority();
}

QString TMainForm::PriorityRefusedText()
{
    return QStringLiteral("Playback priority not raised: neither real-time scheduling nor RealtimeKit was granted");
}

void TMainForm::NotePlaybackPriority()
{
    if (FPriorityRefusalShown || !FMidiPlayer->PriorityRefused())
        return;
    FPriorityRefusalShown = true;
    statusBar()->showMessage(PriorityRefusedText(), 10000);
}

bool TMainForm::IsTransportKey(int key)
{
    return key == Qt::Key_D || key == Qt::Key_F || key == Qt::Key_P || key == Qt::Key_R || key == Qt::Key_S;
}

void TMainForm::PassTransportKeys(QWidget *window)
{
    new TKeyPreview(window, [this](QKeyEvent *event) {
        // Letters typed into a text box are text.
        QWidget *focus = QApplication::focusWidget();
        if (qobject_cast<QLineEdit *>(focus) || qobject_cast<QAbstractSpinBox *>(focus))
            return;
        FormKeyDown(event->key(), event->modifiers());
    });
}

void TMainForm::FormKeyDown(int key, Qt::KeyboardModifiers)
{
    // The keys run the commands directly, so they work even while the
    // transport buttons are disabled.
    RunGuarded([this, key] {
        switch (key) {
        case Qt::Key_D:
            btnRecordClick();
            break;
        case Qt::Key_F:
            btnFfwdClick();
            break;
        case Qt::Key_P:
            btnPlayClick();
            break;
        case Qt::Key_R:
            btnRewindClick();
            break;
        case Qt::Key_S:
            btnStopClick();
            break;
        default:
            break;
        }
    });
}

void TMainForm::btnRewindClick()
{
    EndTakeRecording();
    FMidiPlayer->Rewind();
    UpdateDisplays();
}

void TMainForm::btnStopClick()
{
    EndTakeRecording();
    FMidiPlayer->Stop();
}

void TMainForm::btnPlayClick()
{
    if (!CheckOutputsCanSound())
        return;
    try {
        EndTakeRecording();
        FMidiPlayer->SetPlay(true);
    } catch (...) {
        // A start that fails (a device that will not open) only shows as
        // the Stop button going down.
        btnStop->setChecked(true);
    }
}

void TMainForm::btnFfwdClick()
{
    if (!CheckOutputsCanSound())
        return;
    try {
        EndTakeRecording();
        FMidiPlayer->SetFastForward(true);
    } catch (...) {
        btnStop->setChecked(true);
    }
}

void TMainForm::PosDisplayBoxClicked(Qt::MouseButton button, Qt::KeyboardModifiers, int box)
{
    int32_t bar = 0, beat = 0, tick = 0;
    FMidiPlayer->GetBarBeatTick(bar, beat, tick);
    const int step = button == Qt::LeftButton ? 1 : button == Qt::RightButton ? -1 : 0;
    switch (box) {
    case 0:
        FMidiPlayer->SetBarBeatTick(bar + step, beat, tick);
        break;
    case 1:
        FMidiPlayer->SetBarBeatTick(bar, beat + step, tick);
        break;
    case 2:
        FMidiPlayer->SetBarBeatTick(bar, beat, tick + step);
        break;
    default:
        break;
    }
    UpdateDisplays();
}

void TMainForm::SongGoToStartClick()
{
    FMidiPlayer->SetPosition(0);
    UpdateDisplays();
}

void TMainForm::SongGoToEndClick()
{
    FMidiPlayer->GoToEnd();
    UpdateDisplays();
}

void TMainForm::MidiPlayerPlay()
{
    btnPlay->setChecked(true);
    UpdateTimer->start();
}

void TMainForm::MidiPlayerFastForward()
{
    btnFfwd->setChecked(true);
    UpdateTimer->start();
}

void TMainForm::MidiPlayerStop()
{
    FileRecordedTake();
    btnStop->setChecked(true);
    UpdateTimer->stop();
    UpdateDisplays();
}
