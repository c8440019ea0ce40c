// SPDX-License-Identifier: GPL-3.0-or-later
#include "windows/PlaybackTempoForm.h"

#include "windows/fmMainForm.h"
#include "windows/unitDialogs.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QVBoxLayout>

// WA_DeleteOnClose destroys the window on close, and QPointer then turns null by itself, so no
// code has to reset it.
QPointer<TfmPlaybackTempo> fmPlaybackTempo;

TfmPlaybackTempo::TfmPlaybackTempo(QWidget *owner) : QDialog(owner, Qt::Tool)
{
    setObjectName(QStringLiteral("fmPlaybackTempo"));
    setAttribute(Qt::WA_DeleteOnClose);
    setModal(false);
    setWindowTitle(QStringLiteral("Playback Tempo"));
    SetDialogFrame(this);

    Label1 = new QLabel(QStringLiteral("Tempo %"), this);
    TrackBar1 = new QSlider(Qt::Horizontal, this);
    TrackBar1->setObjectName(QStringLiteral("TrackBar1"));
    TrackBar1->setRange(1, 500);
    TrackBar1->setTickInterval(10);
    TrackBar1->setTickPosition(QSlider::TicksBelow);
    TrackBar1->setPageStep(10);
    // Set before valueChanged is connected, so opening the window sends no tempo to the main
    // window. An earlier connection would also run TrackBar1Change before Panel1 exists.
    TrackBar1->setValue(100);
    TrackBar1->setMinimumWidth(250);
    Panel1 = new QLabel(QStringLiteral("100"), this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    Panel1->setAlignment(Qt::AlignCenter);
    // Room for four digits, one more than the largest value 500 needs, so the label keeps its
    // width while the slider moves.
    Panel1->setMinimumWidth(Panel1->fontMetrics().horizontalAdvance(QStringLiteral("5000")) + 8);
    btnReset = new QPushButton(QStringLiteral("Reset"), this);
    btnReset->setObjectName(QStringLiteral("btnReset"));
    // Without this, Enter would press Reset while it has the focus; now Enter stays with Close,
    // the default button.
    btnReset->setAutoDefault(false);
    btnClose = new QPushButton(QStringLiteral("Close"), this);
    btnClose->setObjectName(QStringLiteral("btnClose"));
    btnClose->setDefault(true);

    auto *top = new QHBoxLayout;
    top->addWidget(Label1);
    top->addWidget(TrackBar1, 1);
    top->addWidget(Panel1);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(btnReset);
    buttons->addWidget(btnClose);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addLayout(buttons);

    connect(TrackBar1, &QSlider::valueChanged, this, &TfmPlaybackTempo::TrackBar1Change);
    // Reset goes through the slider, so label and player follow by the same path as a drag. At 100
    // already, valueChanged is not emitted and nothing is sent.
    connect(btnReset, &QPushButton::clicked, this, [this] { TrackBar1->setValue(100); });
    connect(btnClose, &QPushButton::clicked, this, &QDialog::close);

    // The layout must settle the size first, because the centring below works from rect().
    adjustSize();
    if (QScreen *screen = QGuiApplication::primaryScreen()) {
        QRect frame = rect();
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
}

// Runs for each step of a drag, as a QSlider tracks by default. The label follows even when there
// is no main window to tell.
void TfmPlaybackTempo::TrackBar1Change(int value)
{
    Panel1->setText(QString::number(value));
    if (MainForm)
        MainForm->PlaybackTempoMessage(value);
}
