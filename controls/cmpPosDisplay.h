// SPDX-License-Identifier: GPL-3.0-or-later
// The transport bar's position display: three boxes showing bar, beat and
// tick. Clicking a box reports it through OnBoxClicked, and holding the
// button repeats the report, faster and faster, so that the user can step
// through the song with the mouse.
#pragma once

#include "controls/cmpBevelledDisplay.h"

#include <QColor>
#include <QCursor>
#include <QRect>
#include <QString>

#include <array>
#include <functional>

class QTimer;

class TPosDisplay : public TBevelledDisplay
{
    Q_OBJECT

public:
    // box: 0 bar, 1 beat, 2 tick. shift: the keyboard modifiers at the press.
    using TBoxClicked = std::function<void(TPosDisplay *sender, Qt::MouseButton button,
                                           Qt::KeyboardModifiers shift, int box)>;
    using TNotifyEvent = std::function<void(TPosDisplay *sender)>;

    // Created 100 x 20 pixels, no bevels, no spacing, left-aligned, position
    // 0/0/0, BackgroundColor the palette's Button colour (the button face),
    // Color the palette's Base colour. Text colour: the palette's WindowText.
    explicit TPosDisplay(QWidget *parent = nullptr);

    // Zero-based values as a song position holds them; the boxes show
    // Bar + 1, Beat + 1 and Tick.
    int Bar() const { return FBar; }
    void SetBar(int value);
    int Beat() const { return FBeat; }
    void SetBeat(int value);
    int Tick() const { return FTick; }
    void SetTick(int value);

    // Pixels between the boxes.
    int Spacing() const { return FSpacing; }
    void SetSpacing(int value);
    // Fills the boxes. (Bevels, alignment and Color come from
    // TBevelledDisplay; Color fills the face around the boxes.)
    QColor BackgroundColor() const { return FBackgroundColor; }
    void SetBackgroundColor(const QColor &value);

    // Raised on a press over a box and repeated while the button is held
    // over the boxes: 300, 200 and 100 ms after the press and its repeats,
    // then every 50 ms, each time for the box under the pointer. Without a
    // handler, presses do nothing.
    const TBoxClicked &OnBoxClicked() const { return FOnBoxClicked; }
    void SetOnBoxClicked(TBoxClicked handler) { FOnBoxClicked = std::move(handler); }
    // Raised on a double click, before the second press is handled as a
    // press.
    const TNotifyEvent &OnDblClick() const { return FOnDblClick; }
    void SetOnDblClick(TNotifyEvent handler) { FOnDblClick = std::move(handler); }

    // Layout for the current size, spacing, bevels and font.
    // The area of box 0..2 inside its bevels, which is filled and clicked.
    QRect BoxRect(int box) const { return FBoxRects.at(box); }
    int BoxWidth() const { return FBoxWidth; }
    int BoxHeight() const { return FBoxHeight; }
    int TextTop() const { return FTextTop; }
    // The text shown in box 0..2, and its left edge.
    QString BoxText(int box) const;
    int BoxTextLeft(int box) const;
    // The font box 0..2 is drawn in: the control's font, made smaller when
    // the number would not fit in the box otherwise (a bar number of five
    // and more digits), so that every digit stays in view.
    QFont BoxFont(int box) const;

    // The box under the pointer (0..2), or -1.
    int HoverBox() const { return FHoverBox; }
    const QTimer *BoxRepeatTimer() const { return FBoxRepeatTimer; }
    Qt::MouseButton PressedButton() const { return FPressedButton; }
    Qt::KeyboardModifiers PressedShift() const { return FPressedShift; }

    // The cursor shown over the boxes.
    static QCursor PositionCursor();

protected:
    void BevelsChanged() override { CalcLayout(); }
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;

    // One repeat of the held box click.
    void BoxRepeatTimerTimer();

private:
    void CalcLayout();
    void UpdateHover(QPoint pos);
    void RestoreCursor();
    void BoxClicked(Qt::MouseButton button, Qt::KeyboardModifiers shift, int box);

    int FBar = 0;
    int FBeat = 0;
    int FTick = 0;
    int FSpacing = 0;
    QColor FBackgroundColor;
    TBoxClicked FOnBoxClicked;
    TNotifyEvent FOnDblClick;

    // Size of each box's outer frame, and of the area inside the bevels.
    int FFrameWidth = 0;
    int FFrameHeight = 0;
    int FBoxWidth = 0;
    int FBoxHeight = 0;
    int FTextTop = 0;
    std::array<QRect, 3> FBoxRects;

    int FHoverBox = -1;
    QTimer *FBoxRepeatTimer;   // owned as a child
    Qt::MouseButton FPressedButton = Qt::NoButton;
    Qt::KeyboardModifiers FPressedShift;
    // The widget's own cursor while the position cursor is shown.
    bool FCursorSaved = false;
    bool FSavedHadCursor = false;
    QCursor FSavedCursor;
};
