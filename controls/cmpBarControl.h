// SPDX-License-Identifier: GPL-3.0-or-later
// The common base of the views in which time runs from left to right in bars
// (piano roll, tempo map, controller map): the mapping between pixel columns
// and song ticks (which changes from bar to bar with the time signature), the
// horizontal scrolling by whole bars, the zoom in pixels per quarter note,
// the ruler strip with bar numbers and beat ticks, the bar lines, the marker
// of the playback position, the selection range the views shade, and the raw
// mouse and keyboard handling.
//
// A derived view collects the events it shows in CalculateBarMap (after the
// base has laid out the bars) and paints them in DisplayBarMapContents.
//
// Coordinates are pixels of the widget, origin top left, y downward; ticks
// are absolute song ticks. All conversions are integer arithmetic that
// truncates toward zero. The view reads the song on the user-interface
// thread only; it keeps no copy of the song's events.
#pragma once

#include "engine/cmpMidiPosition.h"
#include "engine/unitGrid.h"

#include <QColor>
#include <QPoint>
#include <QRect>
#include <QWidget>

#include <array>
#include <cstdint>
#include <functional>

class QPainter;
class QScrollBar;
class TMidiData;

// One laid-out bar of the visible part of the song.
struct TBarMapEntry
{
    int32_t Left = 0;                // x of the bar's left edge
    int32_t StartTick = 0;           // absolute tick at which the bar begins
    int32_t DenominatorExponent = 2; // beat unit as a power of two (2 = quarter)
    int32_t BeatsPerBar = 4;         // beats laid out: the numerator, fewer in a bar cut short
    int32_t BeatWidth = 32;          // pixels per beat, at least 1
};

class TCustomBarControl : public QWidget
{
    Q_OBJECT

public:
    static constexpr int MaxBars = 64;     // bars laid out at most
    static constexpr int RulerHeight = 16; // the strip with the bar numbers

    // Where the pointer is in musical terms: one-based bar, zero-based beat,
    // tick within the beat.
    struct TBarBeatTick
    {
        int32_t Bar = 0;
        int32_t Beat = 0;
        int32_t Tick = 0;
    };

    using TPositionEvent = std::function<void(QObject *sender, int32_t pos)>;
    using TMouseMovedEvent = std::function<void(QObject *sender, int32_t bar, int32_t beat, int32_t tick)>;
    // sender is nullptr for the one call made when the view is first shown.
    using TScrollEvent = std::function<void(QObject *sender, int scrollCode, int pos)>;

    // Scroll codes passed to OnScroll.
    enum TScrollCode { scLineUp, scLineDown, scPageUp, scPageDown, scPosition, scTrack, scTop, scBottom, scEndScroll };

    explicit TCustomBarControl(QWidget *parent = nullptr);
    ~TCustomBarControl() override;

    // The song shown; not owned, may be nullptr. Attaching another song fixes
    // the horizontal scroll range at the bar of its last event, goes back to
    // the first bar and sets Track to 0.
    TMidiData *MidiData() const { return FMidiData; }
    void SetMidiData(TMidiData *song);

    // The track a derived view shows; setting another repaints at once.
    int Track() const { return FTrack; }
    void SetTrack(int track);

    // The last tick assigned; the view starts at the beginning of its bar.
    int32_t LeftPosition() const { return FLeftPosition; }
    void SetLeftPosition(int32_t ticks);

    // The marker of the play position. Moving it outside the view first
    // scrolls the view so that the position's bar is the first visible one.
    int32_t ActivePosition() const { return FActivePosition; }
    void SetActivePosition(int32_t ticks);

    // Pixels per quarter note, 32 at creation; values below 4 are ignored.
    int QNWidth() const { return FQNWidth; }
    void SetQNWidth(int pixels);

    // The grid the view snaps to and draws (Off at creation); setting
    // another repaints.
    TGridKind Grid() const { return FGrid; }
    void SetGrid(TGridKind value);
    // tick on the nearest grid line of its bar; tick itself with the grid off.
    int32_t SnapTick(int32_t tick) const { return SnapToGrid(FMidiData, FGrid, tick); }

    // Zooms to pixels per quarter note (as SetQNWidth) and scrolls so that
    // the bar under x stays as near to x as the whole-bar scrolling allows.
    void ZoomAt(int pixels, int x);

    // Background of the contents area (the desktop's window colour at
    // creation).
    QColor Color() const { return FColor; }
    void SetColor(const QColor &color);

    // --- conversions (0 without a song) ---
    int32_t XToTick(int x) const;
    int32_t TickToX(int32_t tick) const;
    TBarBeatTick XToBarBeatTick(int x) const;
    int32_t DenominatorAt(int32_t tick) const;

    // The client rectangle less the scroll bars.
    QRect ViewRect() const;
    // Top of the ruler strip: ViewRect().bottom edge less 16.
    int RulerTop() const { return ViewRect().height() - RulerHeight; }

    // The selection the view shades, in ticks. now: repaint at once, else
    // later.
    int32_t SelStart() const { return FSelStart; }
    int32_t SelEnd() const { return FSelEnd; }
    void SetSelStart(int32_t tick, bool now);
    void SetSelEnd(int32_t tick, bool now);

    // x of the marker line on screen, -1 while none is shown.
    int MarkerX() const { return FMarkerX; }

    // The laid-out bars of the last layout, left to right.
    int BarCount() const { return FBarCount; }
    const TBarMapEntry &BarMapEntry(int index) const { return FBarMap[size_t(index)]; }
    // The tick at the end of the bar after the last laid-out one.
    int32_t ScanEndTick() const { return FScanEndTick; }
    // Position at the start of the first visible bar.
    const TMidiPosition &ViewPosition() const { return FViewPosition; }

    QScrollBar *HorzScrollBar() const { return FHorzScrollBar; }
    QScrollBar *VertScrollBar() const { return FVertScrollBar; }

    // Lays out the visible bars for the current view (a paint does it too).
    virtual void CalculateBarMap();

    TPositionEvent OnStartSelection;  // left press, with the tick under the pointer
    // The loop's locators, shown as a band on the ruler from start up to end
    // (ticks; nothing when end is not after start), stronger while looping
    // is on. Repaints when they change.
    void SetLoopBand(int32_t start, int32_t end, bool looping);
    int32_t LoopBandStart() const { return FLoopBandStart; }
    int32_t LoopBandEnd() const { return FLoopBandEnd; }
    // The band's colours: switched on and off.
    static QColor LoopBandColor(bool looping);

    TPositionEvent OnEndSelection;    // left release, with the tick under the pointer
    TMouseMovedEvent OnMouseMoved;    // every mouse move and after every paint
    TScrollEvent OnScroll;            // the vertical scroll bar moved
    std::function<void(QObject *sender)> OnDblClick;

protected:
    // Background, ruler, bar lines, bar numbers and beat ticks.
    virtual void DisplayBarMap(QPainter &painter);
    // The derived view's contents; nothing here.
    virtual void DisplayBarMapContents(QPainter &painter);
    // Hover hook; raises OnMouseMoved.
    virtual void DoMouseMoved(const QPoint &point);
    // Left button: raise the selection events. Derived views may replace them.
    virtual void LeftButtonDown(const QPoint &point);
    virtual void LeftButtonUp(const QPoint &point);

    // The pointer position last seen by the view (client coordinates).
    QPoint PointerPos() const { return FPointerPos; }
    // The keyboard modifiers of the last mouse event the view saw.
    Qt::KeyboardModifiers PointerModifiers() const { return FPointerModifiers; }

    TMidiPosition &MutableViewPosition() { return FViewPosition; }

    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    // Ctrl with the wheel zooms around the pointer.
    void wheelEvent(QWheelEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;

private:
    void HorzScrollBarChanged(int value);
    void VertScrollBarChanged(int value);
    // Index of the laid-out bar that holds x (entry 0 left of the first).
    int BarAtX(int x) const;
    // Index of the laid-out bar that holds tick; a bar start belongs to the
    // bar before it.
    int BarAtTick(int32_t tick) const;
    int PPQN() const;
    void SetHorzPosition(int bar);
    void PlaceScrollBars();

    TMidiData *FMidiData = nullptr;
    int FTrack = 0;
    int32_t FLeftPosition = 0;
    int32_t FActivePosition = 0;
    int FQNWidth = 32;
    QColor FColor;
    int32_t FSelStart = 0;
    int32_t FSelEnd = 0;
    int32_t FLoopBandStart = 0;
    int32_t FLoopBandEnd = 0;
    bool FLoopBandOn = false;
    int FMarkerX = -1;
    TMidiPosition FViewPosition;
    int32_t FScanEndTick = 0;
    std::array<TBarMapEntry, MaxBars> FBarMap{};
    int FBarCount = 0;
    int FScrollExtent = 0; // the desktop's scroll bar width
    QPoint FPointerPos{-1, -1};
    Qt::KeyboardModifiers FPointerModifiers;
    TGridKind FGrid = TGridKind::Off;
    QScrollBar *FHorzScrollBar;
    QScrollBar *FVertScrollBar;
    bool FSettingHorz = false;
    bool FCreated = false;
};

// The bar view as the tempo and controller maps use it.
class TBarControl : public TCustomBarControl
{
    Q_OBJECT

public:
    using TCustomBarControl::TCustomBarControl;
};
