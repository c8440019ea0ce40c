// SPDX-License-Identifier: GPL-3.0-or-later
// The main window's metronome and loop: the Song menu's Metronome, Loop
// Selection and Loop items, the metronome button beside Record, the
// metronome's settings, and the takes of a recording made in a loop.
#include "windows/fmMainForm.h"

#include "windows/fmTakes.h"
#include "windows/unitApplication.h"
#include "engine/cmpMetronome.h"
#include "engine/cmpMidiInput.h"
#include "engine/unitBarPlaces.h"
#include "engine/cmpMidiOutput.h"
#include "engine/cmpMidiPlayer.h"
#include "engine/cmpSongSession.h"
#include "engine/cmpTrackOutputs.h"
#include "windows/unitSettingsKeys.h"
#include "platform/unitMidiService.h"
#include "util/Reg.h"

#include <QAction>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QToolButton>

#include <algorithm>

namespace {

const QString MetronomeKey = SettingsKey + QStringLiteral("\\Metronome");

// A metronome seen from the front: the case and its pendulum.
QIcon MetronomeIcon(int size)
{
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal s = size;
    QPainterPath body;
    body.moveTo(s * 0.38, s * 0.1);
    body.lineTo(s * 0.62, s * 0.1);
    body.lineTo(s * 0.82, s * 0.9);
    body.lineTo(s * 0.18, s * 0.9);
    body.closeSubpath();
    painter.setPen(QPen(Qt::black, std::max(1.0, s / 20)));
    painter.setBrush(QColor(0xc8, 0x8a, 0x3c));
    painter.drawPath(body);
    painter.setPen(QPen(Qt::black, std::max(1.5, s / 14)));
    painter.drawLine(QPointF(s * 0.5, s * 0.78), QPointF(s * 0.7, s * 0.2));
    return QIcon(pixmap);
}

} // namespace

void TMainForm::CreateMetronomeAndLoop()
{
    FMetronome = std::make_unique<::TMetronome>();
    FMidiPlayer->SetMetronome(FMetronome.get());
    // A pass of the loop has ended: its take goes to the takes window.
    FMidiPlayer->OnLoopPass = [this](::TMidiPlayer *) { RunGuarded([this] { FileLoopTakes(); }); };

    SongMetronome = new QAction(QStringLiteral("&Metronome"), this);
    SongMetronome->setObjectName(QStringLiteral("SongMetronome"));
    SongMetronome->setCheckable(true);
    SongMetronome->setShortcut(QKeySequence(Qt::Key_M));
    SongMetronome->setIcon(MetronomeIcon(32));
    SongMetronome->setToolTip(QStringLiteral("Metronome (M)"));
    SongLoopSelection = new QAction(QStringLiteral("Loop &Selection"), this);
    SongLoopSelection->setObjectName(QStringLiteral("SongLoopSelection"));
    SongLoopSelection->setShortcut(QKeySequence(Qt::Key_L));
    SongLoop = new QAction(QStringLiteral("&Loop"), this);
    SongLoop->setObjectName(QStringLiteral("SongLoop"));
    SongLoop->setCheckable(true);
    SongLoop->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_L));
    for (QAction *action : {SongMetronome, SongLoopSelection, SongLoop})
        addAction(action); // the shortcuts work wherever the focus is in the window
    mnuSong->insertActions(SongProperties, {SongMetronome, SongLoopSelection, SongLoop});
    mnuSong->insertSeparator(SongProperties);

    // Beside Record, outside the transport's group: it stays down while on.
    pnlTransport->setFixedWidth(pnlTransport->width() + 52);
    btnMetronome = new QToolButton(pnlTransport);
    btnMetronome->setObjectName(QStringLiteral("btnMetronome"));
    btnMetronome->setDefaultAction(SongMetronome);
    btnMetronome->setIconSize(QSize(32, 32));
    btnMetronome->setGeometry(3 + 5 * 52, 5, 50, 50);
    btnMetronome->setFocusPolicy(Qt::NoFocus);

    connect(SongMetronome, &QAction::toggled, this, [this] { RunGuarded([this] { SongMetronomeClick(); }); });
    connect(SongLoopSelection, &QAction::triggered, this, [this] { RunGuarded([this] { SongLoopSelectionClick(); }); });
    connect(SongLoop, &QAction::toggled, this, [this] { RunGuarded([this] { SongLoopClick(); }); });
}

void TMainForm::LoadMetronomeSettings()
{
    TReg key(TRegRoot::CurrentUser, MetronomeKey, true);
    TMetronomeSettings settings;
    settings.Device = key.ReadString(QStringLiteral("Device"), settings.Device);
    settings.Channel = std::clamp(key.ReadInteger(QStringLiteral("Channel"), settings.Channel + 1) - 1, 0, 15);
    settings.AccentNote = std::clamp(key.ReadInteger(QStringLiteral("Accent Note"), settings.AccentNote), 0, 127);
    settings.Note = std::clamp(key.ReadInteger(QStringLiteral("Note"), settings.Note), 0, 127);
    settings.AccentVelocity =
        std::clamp(key.ReadInteger(QStringLiteral("Accent Velocity"), settings.AccentVelocity), 0, 127);
    settings.Velocity = std::clamp(key.ReadInteger(QStringLiteral("Velocity"), settings.Velocity), 0, 127);
    settings.OnlyWhileRecording = key.ReadBool(QStringLiteral("Click Only While Recording"), false);
    settings.CountInBars = std::clamp(key.ReadInteger(QStringLiteral("Count-In Bars"), settings.CountInBars), 0, 2);
    FMetronomeSettings = settings;
    FMetronome->SetChannel(settings.Channel);
    FMetronome->SetAccentNote(settings.AccentNote);
    FMetronome->SetNote(settings.Note);
    FMetronome->SetAccentVelocity(settings.AccentVelocity);
    FMetronome->SetVelocity(settings.Velocity);
    FMetronome->SetOnlyWhileRecording(settings.OnlyWhileRecording);
}

void TMainForm::SetMetronomeSettings(const TMetronomeSettings &settings)
{
    {
        TReg key(TRegRoot::CurrentUser, MetronomeKey, true);
        key.WriteString(QStringLiteral("Device"), settings.Device);
        key.WriteInteger(QStringLiteral("Channel"), settings.Channel + 1);
        key.WriteInteger(QStringLiteral("Accent Note"), settings.AccentNote);
        key.WriteInteger(QStringLiteral("Note"), settings.Note);
        key.WriteInteger(QStringLiteral("Accent Velocity"), settings.AccentVelocity);
        key.WriteInteger(QStringLiteral("Velocity"), settings.Velocity);
        key.WriteBool(QStringLiteral("Click Only While Recording"), settings.OnlyWhileRecording);
        key.WriteInteger(QStringLiteral("Count-In Bars"), settings.CountInBars);
    }
    LoadMetronomeSettings();
    // Another device takes effect at once where the metronome is in use.
    if (FMetronomePort)
        OpenMetronomePort();
}

void TMainForm::OpenMetronomePort()
{
    int device = FTrackOutputs->DefaultOutputPort();
    if (!FMetronomeSettings.Device.isEmpty())
        for (int i = 0; i < MidiService().OutputCount(); ++i)
            if (QString::fromStdString(MidiService().OutputName(i)) == FMetronomeSettings.Device)
                device = i;
    if (FMetronomePort && FMetronomePort->PortId() == device && FMetronomePort->Active())
        return;
    FSession->SetMetronomePort(nullptr);
    // Closed once the metronome no longer clicks on it, outside the
    // player's lock: a closing device may pause.
    FMetronomePort.reset();
    auto port = std::make_unique<TMidiOutputPort>();
    port->SetPortId(device);
    port->SetActive(true); // EMidiOutputPort when the device will not open
    FMetronomePort = std::move(port);
    FSession->SetMetronomePort(FMetronomePort.get());
}

void TMainForm::SongMetronomeClick()
{
    const bool on = SongMetronome->isChecked();
    if (on)
        OpenMetronomePort();
    FMetronome->SetEnabled(on);
}

bool TMainForm::Looping() const { return SongLoop->isChecked(); }

void TMainForm::SetLoopLocators(int32_t start, int32_t end)
{
    FLoopStart = start;
    FLoopEnd = end;
    FMidiPlayer->SetLoop(start, end);
    NotifyChildren(false);
}

void TMainForm::SongLoopSelectionClick()
{
    // The selection is half-open, as the loop is: its end is the loop's end.
    if (SelectionEnd() <= SelectionStart())
        return;
    // A selection dragged along a ruler begins and ends a few ticks off the
    // beats the musician aimed at; a loop begun a few ticks into its first
    // beat would leave that beat's events out of every pass after the first.
    // So the locators go to the nearest beats, where those lie apart.
    const int32_t start = NearestBeatTick(FMidiData.get(), SelectionStart());
    const int32_t end = NearestBeatTick(FMidiData.get(), SelectionEnd());
    if (end > start)
        SetLoopLocators(start, end);
    else
        SetLoopLocators(SelectionStart(), SelectionEnd());
}

void TMainForm::SongLoopClick()
{
    FMidiPlayer->SetLooping(SongLoop->isChecked());
    NotifyChildren(false);
}

int TMainForm::StartMetronomeForTake(bool fromStop)
{
    const int bars = fromStop ? FMetronomeSettings.CountInBars : 0;
    if (bars > 0 || FMetronome->Enabled())
        OpenMetronomePort();
    FMetronome->SetRecording(true);
    return bars;
}

void TMainForm::FileLoopTakes()
{
    if (!FRecording || !FMidiInput->Recording())
        return;
    const int before = FMidiInput->TakeCount();
    FMidiInput->FileLoopPasses(FMidiPlayer->LoopPasses());
    if (FMidiInput->TakeCount() == before)
        return;
    // Routed with the rest at the stop, as every take of the recording.
    for (int i = before; i < FMidiInput->TakeCount(); ++i)
        FFiledTakes.push_back(FMidiInput->Takes(i));
    if (FTakesWindow)
        FTakesWindow->RefreshTakes();
    else
        mnuViewTakesClick();
}
