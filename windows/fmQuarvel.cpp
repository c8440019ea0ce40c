// SPDX-License-Identifier: GPL-3.0-or-later
#include "windows/fmQuarvel.h"

#include "model/cmpMidiData.h"
#include "windows/fmMainForm.h"
#include "windows/unitApplication.h"
#include "windows/unitIcons.h"
#include "windows/unitKeyPreview.h"

#include <QCloseEvent>
#include <QFrame>
#include <QKeyEvent>
#include <QShowEvent>
#include <QToolButton>
#include <QVBoxLayout>


namespace {

// The view's own area below the tool strip; its size makes up the design
// size of the window's client area.
class TContentArea : public QWidget
{
public:
    using QWidget::QWidget;
    QSize sizeHint() const override
    {
        return {TQuarvelForm::ClientWidth, TQuarvelForm::ClientHeight - TQuarvelForm::ToolStripHeight};
    }
    QSize minimumSizeHint() const override { return {0, 0}; }
};

// The number of the song's track that the edit operations work on, or -1.
int EditTrack()
{
    if (!MainForm)
        return -1;
    const int track = MainForm->CurrentTrack();
    return track >= 0 && track < MainForm->MidiData().TrackCount() ? track : -1;
}

} // namespace

TQuarvelForm::TQuarvelForm(QWidget *parent) : QMdiSubWindow(parent)
{
    setAttribute(Qt::WA_DeleteOnClose);

    FClient = new QWidget;
    auto *layout = new QVBoxLayout(FClient);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    FToolStrip = new QWidget(FClient);
    FToolStrip->setObjectName(QStringLiteral("ToolStrip"));
    FToolStrip->setFixedHeight(ToolStripHeight);
    bvlTopMargin = new QFrame(FToolStrip);
    bvlTopMargin->setObjectName(QStringLiteral("bvlTopMargin"));
    bvlTopMargin->setFrameShape(QFrame::Panel);
    bvlTopMargin->setFrameShadow(QFrame::Raised);
    FToolStrip->installEventFilter(this);

    FbtnAnimate = new QToolButton(FToolStrip);
    FbtnAnimate->setObjectName(QStringLiteral("btnAnimate"));
    FbtnAnimate->setToolTip(QStringLiteral("Synchronize"));
    FbtnAnimate->setCheckable(true);
    FbtnAnimate->setAutoRaise(true);
    FbtnAnimate->setFocusPolicy(Qt::NoFocus);
    FbtnAnimate->setIcon(Icons::Synchronize(17));
    FbtnAnimate->setIconSize(QSize(17, 17));
    FbtnAnimate->setGeometry(ClientWidth - 21 - 2, 3, 21, 21);
    connect(FbtnAnimate, &QToolButton::clicked, this, [this] { RunGuarded([this] { btnAnimateClick(); }); });

    FContentArea = new TContentArea(FClient);
    FContentArea->setObjectName(QStringLiteral("ContentArea"));
    layout->addWidget(FToolStrip);
    layout->addWidget(FContentArea, 1);
    setWidget(FClient);

    // Keys pressed in the view reach the main window's transport keys.
    FKeyPreview = new TKeyPreview(this, [this](QKeyEvent *event) { FormKeyDown(event); });
}

TQuarvelForm::~TQuarvelForm()
{
    // A view destroyed without being closed (with the main window, for
    // instance) must not stay on the list.
    if (MainForm)
        MainForm->UnregisterChild(this);
}

void TQuarvelForm::InitSynchronize()
{
    if (FSynchronizeInitialised)
        return;
    FSynchronizeInitialised = true;
    SetSynchronize(AutoSynchronize);
}

void TQuarvelForm::SetSynchronize(bool on)
{
    if (on == FSynchronize)
        return;
    FSynchronize = on;
    if (on)
        UpdateView(true);
}

void TQuarvelForm::Copy()
{
    if (const int track = EditTrack(); track >= 0)
        MainForm->Session().CopyRange(track, MainForm->SelectionStart(), MainForm->SelectionLast());
}

void TQuarvelForm::Cut()
{
    if (const int track = EditTrack(); track >= 0)
        MainForm->Session().CutRange(track, MainForm->SelectionStart(), MainForm->SelectionLast());
}

void TQuarvelForm::Delete()
{
    if (const int track = EditTrack(); track >= 0)
        MainForm->Session().DeleteRange(track, MainForm->SelectionStart(), MainForm->SelectionLast());
}

void TQuarvelForm::Paste()
{
    if (const int track = EditTrack(); track >= 0)
        MainForm->PasteIntoTrack(*MainForm->MidiData().GetTrack(track), false);
}

void TQuarvelForm::RefreshTrackCaption()
{
    if (FHasTrackCaption)
        SetTrackCaption(FCaptionKind, FCaptionTrack);
}

void TQuarvelForm::SetTrackCaption(const QString &kind, int track)
{
    FCaptionKind = kind;
    FCaptionTrack = track;
    FHasTrackCaption = true;
    QString prefix;
    const int trackCount = MainForm ? MainForm->MidiData().TrackCount() : 0;
    if (track == 0)
        prefix = QStringLiteral("Control - ");
    else if (track >= 1 && track <= trackCount - 1)
        prefix = QString::fromStdString(MainForm->MidiData().GetTrack(track)->GetName()) + QStringLiteral(" - ");
    setWindowTitle(prefix + QStringLiteral("Track %1 - %2").arg(track).arg(kind));
}

void TQuarvelForm::FormKeyDown(QKeyEvent *event)
{
    if (MainForm)
        MainForm->FormKeyDown(event->key(), event->modifiers());
}

void TQuarvelForm::FormShow()
{
    InitSynchronize();
    FbtnAnimate->setChecked(AutoSynchronize);
    PlaceAnimateButton();
    if (MainForm)
        MainForm->RegisterChild(this);
}

void TQuarvelForm::FormResize()
{
    PlaceAnimateButton();
}

void TQuarvelForm::FormClose()
{
    if (MainForm)
        MainForm->UnregisterChild(this);
}

void TQuarvelForm::showEvent(QShowEvent *event)
{
    // Shown again after the main window was minimised is not a new showing.
    const bool first = !FShown && !event->spontaneous();
    // A window that opens maximised (among maximised windows) keeps the
    // whole area; the design size is for a window shown normally.
    if (first && !isMaximized() && !isMinimized()) {
        // The frame around the client area is known only once the window
        // is in its area with its style.
        ensurePolished();
        resize(FClientSize + (sizeHint() - FClient->sizeHint()));
    }
    QMdiSubWindow::showEvent(event);
    if (first) {
        FShown = true;
        FormShow();
    }
}

void TQuarvelForm::closeEvent(QCloseEvent *event)
{
    QMdiSubWindow::closeEvent(event);
    if (event->isAccepted() && !FClosed) {
        FClosed = true;
        FormClose();
    }
}

bool TQuarvelForm::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == FToolStrip && event->type() == QEvent::Resize) {
        bvlTopMargin->setGeometry(FToolStrip->rect());
        FormResize();
    }
    return QMdiSubWindow::eventFilter(watched, event);
}

void TQuarvelForm::btnAnimateClick()
{
    SetSynchronize(FbtnAnimate->isChecked());
}

void TQuarvelForm::PlaceAnimateButton()
{
    FbtnAnimate->move(FToolStrip->width() - FbtnAnimate->width() - 2, FbtnAnimate->y());
}
