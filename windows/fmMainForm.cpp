// SPDX-License-Identifier: GPL-3.0-or-later
// Creation and destruction of the main window, its layout, the title, the
// track panel and the enabled state of the track-dependent commands.
#include "windows/fmMainForm.h"

#include "engine/cmpInstrument.h"
#include "engine/cmpMetronome.h"
#include "engine/cmpMidiInput.h"
#include "engine/cmpMidiOutput.h"
#include "engine/cmpMidiPlayer.h"
#include "engine/cmpTrackOutputs.h"
#include "model/cmpMidiData.h"
#include "model/unitAutosave.h"
#include "platform/unitMidiService.h"
#include "windows/fmHelp.h"
#include "windows/fmQuarvel.h"
#include "windows/unitDialogs.h"
#include "windows/unitKeyPreview.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QMdiArea>
#include <QStatusBar>
#include <QVBoxLayout>

TMainForm *MainForm = nullptr;
bool InitialTracksheet = true;
bool AutoSynchronize = true;
QPointer<QMdiSubWindow> Tracksheet;

TMainForm::TMainForm(const QStringList &params, QWidget *parent)
    : QMainWindow(parent), FParams(params), FSession(std::make_unique<TSongSession>()),
      FMidiData(FSession->SongHolder()), FTrackOutputs(FSession->TrackOutputsHolder()),
      FMidiPlayer(FSession->PlayerHolder()), FMidiInput(FSession->InputHolder()),
      FOutputPorts(FSession->OutputPorts())
{
    MainForm = this;
    InitialTracksheet = true;
    FCurrentTrack = 1;
    FDragNoteVolume = 64;
    ListInputDevices();


    setWindowTitle(ApplicationTitle);
    auto *client = new QWidget(this);
    auto *clientLayout = new QVBoxLayout(client);
    clientLayout->setContentsMargins(0, 0, 0, 0);
    clientLayout->setSpacing(0);
    CreateButtonBar();
    clientLayout->addWidget(pnlButtonBar);
    FMdiArea = new QMdiArea(client);
    FMdiArea->setObjectName(QStringLiteral("MdiArea"));
    // A child window that lies partly outside the area can still be reached.
    FMdiArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    FMdiArea->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    clientLayout->addWidget(FMdiArea, 1);
    setCentralWidget(client);

    CreateActions();
    CreateMenus();
    CreateStatusBar();
    CreateTransport();
    CreateInput();
    ConnectCommands();
    CreateMetronomeAndLoop();

    // The transport keys work wherever the focus is in this window.
    FKeyPreview = new TKeyPreview(
        this, [this](QKeyEvent *event) { FormKeyDown(event->key(), event->modifiers()); }, &IsTransportKey);
    // Hints are switched off by swallowing the tool tip requests of this
    // window's controls.
    qApp->installEventFilter(this);

    resize(780, 560);
    UpdateMinimumWidth();
    CreateDesktopParts();
    CreateAutosave();
    UpdateMenus();
}

void TMainForm::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    if (!FShownOnce && !event->spontaneous()) {
        FShownOnce = true;
        FormShow();
        // What went wrong while starting is told once the window is there.
        QMetaObject::invokeMethod(this, [this] { ReleaseHeldNotices(); }, Qt::QueuedConnection);
    }
}

void TMainForm::closeEvent(QCloseEvent *event)
{
    // The window may close only once the song is closed (the user may still
    // cancel the save prompt).
    if (!CloseSong()) {
        event->ignore();
        return;
    }
    if (FHelpForm)
        FHelpForm->close();
    event->accept();
}

bool TMainForm::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::ToolTip && !FShowHint && watched->isWidgetType()) {
        auto *widget = static_cast<QWidget *>(watched);
        if (widget == this || isAncestorOf(widget))
            return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

void TMainForm::UpdateMinimumWidth()
{
    // The transport panel follows the file buttons directly, so its left
    // edge is their width (its x is only that once the bar is wide enough).
    const int transportLeft = pnlFileButtons->width();
    setMinimumWidth(transportLeft + pnlTransport->width() + pnlPosDisplay->width() + 10);
}

void TMainForm::SetCurrentTrack(int track)
{
    if (track == FCurrentTrack)
        return;
    FCurrentTrack = track;
    CurrentTrackChanged();
}

void TMainForm::UpdateTitle()
{
    QString name = QString::fromStdString(FMidiData->DisplayName());
    // "[*]" in a window title is Qt's modified-marker placeholder; doubling
    // it shows it as typed.
    name.replace(QStringLiteral("[*]"), QStringLiteral("[*][*]"));
    setWindowTitle(name + QStringLiteral(" - ") + ApplicationTitle);
}

void TMainForm::CurrentTrackChanged()
{
    QString text = QStringLiteral("Track %1").arg(FCurrentTrack);
    InputFollowsCurrentTrack();
    if (FCurrentTrack >= 0 && FCurrentTrack < FMidiData->TrackCount()) {
        text += QStringLiteral(" - ") + QString::fromStdString(FMidiData->GetTrack(FCurrentTrack)->GetName());
        SendCurrentTrackPatch();
    }
    // A long track name ends in an ellipsis; the hint shows it whole.
    TrackPanel->setToolTip(text);
    TrackPanel->setText(
        TrackPanel->fontMetrics().elidedText(text, Qt::ElideRight, TrackPanel->contentsRect().width()));
    UpdateMenus();
}

void TMainForm::UpdateMenus()
{
    const bool hasTrack = FCurrentTrack >= 0 && FCurrentTrack < FMidiData->TrackCount();
    bool enabled;
    if (FMidiData->Format() == 0) {
        enabled = hasTrack;
        ViewTrackSheet->setEnabled(false);
        TrackSelect->setEnabled(false);
        TrackProperties->setEnabled(false);
    } else {
        enabled = FCurrentTrack > 0 && hasTrack;
        ViewTrackSheet->setEnabled(true);
        TrackSelect->setEnabled(true);
        TrackProperties->setEnabled(true);
    }
    for (QAction *item : {ViewEventList, ViewNoteEditor, ViewTempoMap, ViewControllerMap, TrackQuantize, TrackSlide,
                          TrackEraseAll, TrackKill})
        item->setEnabled(enabled);
    for (QAction *item : {TrackTranspose, TrackVelocity})
        if (item)
            item->setEnabled(enabled);
    if (Tracksheet && FCurrentTrack > 0)
        emit TrackSheetSelectRow(FCurrentTrack);
}

void TMainForm::CreateStatusBar()
{
    TrackPanel = new QLabel(QStringLiteral("Track"), this);
    TrackPanel->setObjectName(QStringLiteral("TrackPanel"));
    TrackPanel->setFixedWidth(350);
    TempoPanel = new QLabel(QStringLiteral("Tempo"), this);
    TempoPanel->setObjectName(QStringLiteral("TempoPanel"));
    // Wide enough for "Tempo 999" in the desktop's font.
    TempoPanel->setMinimumWidth(std::max(50, TempoPanel->fontMetrics().horizontalAdvance(QStringLiteral("Tempo 999")) + 8));
    for (QLabel *panel : {TrackPanel, TempoPanel}) {
        panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        panel->setContentsMargins(2, 0, 2, 0);
    }
    statusBar()->addWidget(TrackPanel);
    statusBar()->addWidget(TempoPanel);
    DevicePanel = new QLabel(this);
    DevicePanel->setObjectName(QStringLiteral("DevicePanel"));
    DevicePanel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    DevicePanel->setContentsMargins(2, 0, 2, 0);
    statusBar()->addPermanentWidget(DevicePanel);
    DevicePanel->hide();
    WatchMidiDevices();
}

void TMainForm::ListInputDevices()
{
    IMidiService &service = MidiService();
    FInputPorts.clear();
    for (int i = 0; i < service.InputCount(); ++i)
        FInputPorts.push_back({service.InputName(i), {}});
}

void TMainForm::AddChildWindow(QMdiSubWindow *window)
{
    FMdiArea->addSubWindow(window);
    window->show();
}
