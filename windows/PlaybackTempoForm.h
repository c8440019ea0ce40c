// SPDX-License-Identifier: GPL-3.0-or-later
// The playback tempo window: a slider from 1 to 500 percent that sets the
// speed the player plays the song at. Every change goes straight to the main
// window (PlaybackTempoMessage), which hands it to the player. A tool window
// that stays above the main window (but below its modal dialogs), centred on
// the screen, freeing itself when closed.
//
// User-interface thread only.
#pragma once

#include <QDialog>
#include <QPointer>

class QLabel;
class QPushButton;
class QSlider;

class TfmPlaybackTempo : public QDialog
{
    Q_OBJECT

public:
    explicit TfmPlaybackTempo(QWidget *owner);

    QLabel *Label1;
    QSlider *TrackBar1;
    QLabel *Panel1;
    QPushButton *btnReset;
    QPushButton *btnClose;

private:
    void TrackBar1Change(int value);
};

// The open playback tempo window; null while it is closed.
extern QPointer<TfmPlaybackTempo> fmPlaybackTempo;
