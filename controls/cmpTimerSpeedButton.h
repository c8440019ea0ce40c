// SPDX-License-Identifier: GPL-3.0-or-later
// A flat tool button that keeps clicking while it is held down: the zoom
// buttons of the bar views use it so that holding "Expand" keeps expanding.
#pragma once

#include <QFlags>
#include <QRect>
#include <QToolButton>

class QTimer;

class TTimerSpeedButton : public QToolButton
{
    Q_OBJECT

public:
    enum TTimeBtnOption {
        tbFocusRect = 0x1,    // draw a dotted focus frame on the face
        tbAllowTimer = 0x2,   // repeat the click while held
    };
    Q_DECLARE_FLAGS(TTimeBtnState, TTimeBtnOption)

    // A flat button of 23 x 22 pixels with no options: it clicks once, on
    // release over the button, like any tool button.
    explicit TTimerSpeedButton(QWidget *parent = nullptr);

    TTimeBtnState TimeBtnState() const { return FTimeBtnState; }
    void SetTimeBtnState(TTimeBtnState value);

    // With tbAllowTimer a left press starts the repeats: clicked() is emitted
    // 400 ms after the press and then every 100 ms while the button is shown
    // down (the pointer is over it) and still held; the release over the
    // button adds the ordinary click. Null until the first such press.
    const QTimer *RepeatTimer() const { return FRepeatTimer; }

    // Where the focus frame is drawn: the face inset by 3 pixels, 1 pixel
    // right and down while the button is down.
    QRect FocusRect() const;

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;
    void hideEvent(QHideEvent *event) override;

    // One repeat of the held click.
    void RepeatTimerTimer();

private:
    bool HasMouseCapture() const;
    void StopRepeating();

    TTimeBtnState FTimeBtnState;
    QTimer *FRepeatTimer = nullptr;   // owned as a child
    bool FHeld = false;               // pressed here and not yet released
};

Q_DECLARE_OPERATORS_FOR_FLAGS(TTimerSpeedButton::TTimeBtnState)
