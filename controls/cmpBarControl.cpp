// SPDX-License-Identifier: GPL-3.0-or-later
#include "controls/cmpBarControl.h"

#include "engine/unitBarPlaces.h"
#include "model/cmpMidiData.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QWheelEvent>

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace {

int32_t ClampToInt32(int64_t value)
{
    return int32_t(std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

// x * 4 / 2^d for signed values, truncating toward zero like the unsigned
// ScaleToBeat does for the positive ones. Exponents from a malformed file
// scale to 0 (huge denominators) or saturate (there are none below 0).
int64_t ScaleBeat(int64_t x, int d)
{
    if (d > 2) {
        const int n = d - 2;
        return n >= 62 ? 0 : x / (int64_t(1) << n);
    }
    if (d < 2) {
        const int n = 2 - d;
        if (n >= 31)
            return x == 0 ? 0 : (x > 0 ? std::numeric_limits<int32_t>::max() : std::numeric_limits<int32_t>::min());
        return x * (int64_t(1) << n);
    }
    return x;
}

// x * 2^d / 4, the inverse of ScaleBeat.
int64_t ScaleQuarter(int64_t x, int d)
{
    return ScaleBeat(x, 4 - d);
}

} // namespace

TCustomBarControl::TCustomBarControl(QWidget *parent) : QWidget(parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    FColor = palette().color(QPalette::Base);
    resize(185, 41);

    FVertScrollBar = new QScrollBar(Qt::Vertical, this);
    FVertScrollBar->setFocusPolicy(Qt::NoFocus);
    FVertScrollBar->setRange(0, 11);
    FVertScrollBar->setSingleStep(1);
    FVertScrollBar->setPageStep(1);
    FVertScrollBar->setValue(7);
    connect(FVertScrollBar, &QScrollBar::valueChanged, this, &TCustomBarControl::VertScrollBarChanged);

    FHorzScrollBar = new QScrollBar(Qt::Horizontal, this);
    FHorzScrollBar->setFocusPolicy(Qt::NoFocus);
    FHorzScrollBar->setSingleStep(1);
    FHorzScrollBar->setPageStep(1);
    FViewPosition.GoToLastEvent();
    FHorzScrollBar->setRange(0, std::max<int32_t>(0, FViewPosition.Bar()));
    connect(FHorzScrollBar, &QScrollBar::valueChanged, this, &TCustomBarControl::HorzScrollBarChanged);
    FViewPosition.SetPosition(0);

    FScrollExtent = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
    PlaceScrollBars();
}

QRect TCustomBarControl::ViewRect() const
{
    // From the size itself: a hidden widget gets its resize event only when
    // shown, and the conversions may be asked before that.
    return QRect(0, 0, std::max(0, width() - FScrollExtent), std::max(0, height() - FScrollExtent));
}

void TCustomBarControl::PlaceScrollBars()
{
    const QRect view = ViewRect();
    FHorzScrollBar->setGeometry(0, view.height(), view.width(), FScrollExtent);
    FVertScrollBar->setGeometry(view.width(), 0, FScrollExtent, view.height());
}

TCustomBarControl::~TCustomBarControl() = default;

int TCustomBarControl::PPQN() const
{
    return FMidiData ? FMidiData->PPQN() : 0;
}

void TCustomBarControl::SetMidiData(TMidiData *song)
{
    if (song == FMidiData)
        return;
    FMidiData = song;
    FViewPosition.SetMidiData(song);
    FViewPosition.Reset();
    FViewPosition.GoToLastEvent();
    FSettingHorz = true;
    FHorzScrollBar->setMaximum(std::max<int32_t>(0, FViewPosition.Bar()));
    FHorzScrollBar->setValue(0);
    FSettingHorz = false;
    FViewPosition.SetPosition(0);
    FBarCount = 0;
    SetTrack(0);
    update();
}

void TCustomBarControl::SetTrack(int track)
{
    if (track == FTrack)
        return;
    FTrack = track;
    repaint();
}

void TCustomBarControl::SetHorzPosition(int bar)
{
    // Moving the view by program is not a user scroll; a position past the
    // song's end widens the range so that scroll bar and view agree.
    FSettingHorz = true;
    if (bar > FHorzScrollBar->maximum())
        FHorzScrollBar->setMaximum(bar);
    FHorzScrollBar->setValue(bar);
    FSettingHorz = false;
}

void TCustomBarControl::SetLeftPosition(int32_t ticks)
{
    if (ticks == FLeftPosition)
        return;
    FLeftPosition = ticks;
    FViewPosition.SetPosition(ticks);
    FViewPosition.SetBarBeatTick(FViewPosition.Bar(), 0, 0);
    SetHorzPosition(FViewPosition.Bar());
    update();
}

void TCustomBarControl::SetActivePosition(int32_t ticks)
{
    if (FBarCount == 0)
        CalculateBarMap();
    if (ticks == FActivePosition)
        return;
    int x = TickToX(ticks);
    const int right = ViewRect().width();
    if (x < 0 || x > right) {
        SetLeftPosition(ticks);
        // The scheduled repaint lays the view out again and puts the marker
        // where the new layout has it.
        x = TickToX(ticks);
    }
    const int height = ViewRect().height();
    if (FMarkerX != -1)
        update(QRect(FMarkerX, 0, 1, height));
    FMarkerX = x;
    FActivePosition = ticks;
    update(QRect(x, 0, 1, height));
}

void TCustomBarControl::SetQNWidth(int pixels)
{
    if (pixels == FQNWidth || pixels <= 3)
        return;
    FQNWidth = pixels;
    update();
}

void TCustomBarControl::SetGrid(TGridKind value)
{
    if (value == FGrid)
        return;
    FGrid = value;
    update();
}

void TCustomBarControl::ZoomAt(int pixels, int x)
{
    if (pixels == FQNWidth || pixels <= 3 || !FMidiData)
        return;
    if (FBarCount == 0)
        CalculateBarMap();
    const int32_t tick = XToTick(x);
    const int firstBar = FHorzScrollBar->value();
    const int pointerBar = firstBar + BarAtX(x);
    FQNWidth = pixels;
    // The bar under the pointer keeps its place as nearly as whole bars
    // allow: try the first bars that keep it in view and take the one that
    // puts the tick closest to x.
    int best = firstBar;
    int bestDistance = INT32_MAX;
    for (int left = pointerBar; left >= std::max(0, pointerBar - MaxBars); --left) {
        FViewPosition.SetBarBeatTick(left, 0, 0);
        CalculateBarMap();
        const int distance = std::abs(TickToX(tick) - x);
        if (distance < bestDistance) {
            bestDistance = distance;
            best = left;
        }
        if (TickToX(tick) > x)
            break; // further left bars only push it further right
    }
    FViewPosition.SetBarBeatTick(best, 0, 0);
    SetHorzPosition(best);
    FBarCount = 0;
    FMarkerX = -1;
    update();
}

void TCustomBarControl::SetColor(const QColor &color)
{
    if (color == FColor)
        return;
    FColor = color;
    update();
}

void TCustomBarControl::SetSelStart(int32_t tick, bool now)
{
    if (tick == FSelStart)
        return;
    FSelStart = tick;
    if (now)
        repaint();
    else
        update();
}

void TCustomBarControl::SetSelEnd(int32_t tick, bool now)
{
    if (tick == FSelEnd)
        return;
    FSelEnd = tick;
    if (now)
        repaint();
    else
        update();
}

void TCustomBarControl::CalculateBarMap()
{
    TMidiPosition scan;
    scan.Assign(FViewPosition);
    FBarCount = 0;
    const int64_t right = ViewRect().width();
    int64_t x = 0;
    // At least one bar, so that the conversions always have a bar to work
    // in; at most MaxBars, however narrow the bars are.
    do {
        const int d = scan.DenominatorExponent();
        // A beat unit so short that its beat would be less than a pixel wide
        // gets one pixel, so that the layout moves on and nothing divides
        // by zero.
        const int32_t beatWidth = ClampToInt32(std::max<int64_t>(1, ScaleBeat(FQNWidth, d)));
        TBarMapEntry &entry = FBarMap[size_t(FBarCount++)];
        entry.Left = ClampToInt32(x);
        entry.StartTick = scan.Position();
        entry.DenominatorExponent = d;
        entry.BeatWidth = beatWidth;
        const int32_t beatsPerBar = scan.BeatsPerBar();
        const int32_t ticksPerBeat = scan.TicksPerBeat();
        const int32_t before = scan.Position();
        scan.SetBarBeatTick(scan.Bar() + 1, 0, 0);
        const bool moved = scan.Position() > before;
        // A bar that a signature change cuts short shows only the beats it has.
        entry.BeatsPerBar = moved ? BeatsOfBar(before, scan.Position(), beatsPerBar, ticksPerBeat) : beatsPerBar;
        x += int64_t(beatWidth) * entry.BeatsPerBar;
        if (!moved)
            break; // the position can go no further (the tick range ends)
    } while (x < right && FBarCount < MaxBars);
    FScanEndTick = ClampToInt32(int64_t(scan.Position()) + scan.TicksPerBar());
}

int TCustomBarControl::BarAtX(int x) const
{
    int i = 0;
    while (i < FBarCount - 1 && FBarMap[size_t(i + 1)].Left <= x)
        ++i;
    return i;
}

int TCustomBarControl::BarAtTick(int32_t tick) const
{
    int i = 0;
    while (i < FBarCount - 1 && tick > FBarMap[size_t(i + 1)].StartTick)
        ++i;
    return i;
}

int32_t TCustomBarControl::XToTick(int x) const
{
    if (!FMidiData)
        return 0;
    if (FBarCount == 0)
        const_cast<TCustomBarControl *>(this)->CalculateBarMap();
    const TBarMapEntry &bar = FBarMap[size_t(BarAtX(x))];
    const int64_t quarters = (int64_t(x) - bar.Left) * PPQN() / bar.BeatWidth;
    return ClampToInt32(bar.StartTick + ScaleBeat(quarters, bar.DenominatorExponent));
}

int32_t TCustomBarControl::TickToX(int32_t tick) const
{
    if (!FMidiData)
        return 0;
    if (FBarCount == 0)
        const_cast<TCustomBarControl *>(this)->CalculateBarMap();
    const TBarMapEntry &bar = FBarMap[size_t(BarAtTick(tick))];
    const int ppqn = std::max(1, PPQN());
    const int64_t pixels = (int64_t(tick) - bar.StartTick) * bar.BeatWidth / ppqn;
    return ClampToInt32(bar.Left + ScaleQuarter(pixels, bar.DenominatorExponent));
}

TCustomBarControl::TBarBeatTick TCustomBarControl::XToBarBeatTick(int x) const
{
    if (FBarCount == 0)
        const_cast<TCustomBarControl *>(this)->CalculateBarMap();
    const int i = BarAtX(x);
    const TBarMapEntry &bar = FBarMap[size_t(i)];
    const int64_t e = int64_t(x) - bar.Left;
    TBarBeatTick result;
    result.Beat = ClampToInt32(e / bar.BeatWidth);
    const int ppqn = PPQN();
    result.Tick = ppqn > 0 ? ClampToInt32(ScaleBeat((e * ppqn / bar.BeatWidth) % ppqn, bar.DenominatorExponent)) : 0;
    result.Bar = i + FHorzScrollBar->value() + 1;
    return result;
}

int32_t TCustomBarControl::DenominatorAt(int32_t tick) const
{
    if (!FMidiData)
        return 0;
    if (FBarCount == 0)
        const_cast<TCustomBarControl *>(this)->CalculateBarMap();
    return FBarMap[size_t(BarAtTick(tick))].DenominatorExponent;
}

void TCustomBarControl::DisplayBarMap(QPainter &painter)
{
    const int right = ViewRect().width();
    const int bottom = ViewRect().height();
    const int rulerTop = RulerTop();
    painter.save();
    painter.setClipRect(ViewRect());
    painter.fillRect(QRect(0, 0, right, std::max(0, rulerTop)), FColor);
    painter.fillRect(QRect(0, rulerTop, right, RulerHeight), palette().color(QPalette::Button));
    if (FLoopBandEnd > FLoopBandStart && FMidiData) {
        const int left = std::clamp(TickToX(FLoopBandStart), 0, right);
        const int end = std::clamp(TickToX(FLoopBandEnd), 0, right);
        if (end > left)
            painter.fillRect(QRect(left, rulerTop + 1, end - left, RulerHeight - 1), LoopBandColor(FLoopBandOn));
    }
    painter.setPen(QPen(Qt::black, 0));
    painter.setFont(font());
    const QFontMetrics metrics(font());
    const int first = FHorzScrollBar->value();
    for (int i = 0; i < FBarCount; ++i) {
        const TBarMapEntry &bar = FBarMap[size_t(i)];
        int x = bar.Left;
        if (i > 0) {
            painter.drawLine(x, 0, x, bottom - 1);
            const TBarMapEntry &previous = FBarMap[size_t(i - 1)];
            const QString number = QString::number(first + i);
            const int left = x - previous.BeatsPerBar * previous.BeatWidth / 2 - metrics.horizontalAdvance(number) / 2;
            painter.drawText(QPoint(left, rulerTop + 3 + metrics.ascent()), number);
        }
        for (int k = 1; k < bar.BeatsPerBar; ++k) {
            x += bar.BeatWidth;
            if (x >= right)
                break; // the rest of the bar is outside the view
            painter.drawLine(x, rulerTop + 1, x, rulerTop + 6);
        }
    }
    painter.drawLine(0, rulerTop, right - 1, rulerTop);
    painter.restore();
}

void TCustomBarControl::SetLoopBand(int32_t start, int32_t end, bool looping)
{
    if (start == FLoopBandStart && end == FLoopBandEnd && looping == FLoopBandOn)
        return;
    FLoopBandStart = start;
    FLoopBandEnd = end;
    FLoopBandOn = looping;
    update();
}

QColor TCustomBarControl::LoopBandColor(bool looping)
{
    return looping ? QColor(0x3a, 0x7b, 0xd5) : QColor(0xb4, 0xcd, 0xef);
}

void TCustomBarControl::DisplayBarMapContents(QPainter &)
{
}

void TCustomBarControl::DoMouseMoved(const QPoint &point)
{
    // Only a pointer over the view's columns has a place in the song (the
    // repaint before the pointer ever came over the view has none).
    if (OnMouseMoved && point.x() >= 0 && point.x() < ViewRect().width()) {
        const TBarBeatTick place = XToBarBeatTick(point.x());
        OnMouseMoved(this, place.Bar, place.Beat, place.Tick);
    }
}

void TCustomBarControl::LeftButtonDown(const QPoint &point)
{
    if (OnStartSelection)
        OnStartSelection(this, XToTick(point.x()));
}

void TCustomBarControl::LeftButtonUp(const QPoint &point)
{
    if (OnEndSelection)
        OnEndSelection(this, XToTick(point.x()));
}

void TCustomBarControl::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    CalculateBarMap();
    DisplayBarMap(painter);
    DisplayBarMapContents(painter);
    const int right = ViewRect().width();
    const int bottom = ViewRect().height();
    // The marker keeps its tick; a new layout may move it.
    if (FMarkerX != -1) {
        FMarkerX = TickToX(FActivePosition);
        if (FMarkerX >= 0 && FMarkerX < right) {
            painter.setPen(QPen(Qt::red, 0));
            painter.drawLine(FMarkerX, 0, FMarkerX, bottom - 1);
        }
    }
    // The square between the two scroll bars.
    painter.fillRect(QRect(right, bottom, width() - right, height() - bottom), palette().color(QPalette::Button));
    painter.end();
    DoMouseMoved(FPointerPos);
}

void TCustomBarControl::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    PlaceScrollBars();
    FBarCount = 0;
}

void TCustomBarControl::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (FCreated)
        return;
    FCreated = true;
    // The owner aligns itself with the initial vertical position.
    if (OnScroll)
        OnScroll(nullptr, scPosition, FVertScrollBar->value());
}

void TCustomBarControl::wheelEvent(QWheelEvent *event)
{
    if (!(event->modifiers() & Qt::ControlModifier)) {
        QWidget::wheelEvent(event);
        return;
    }
    const int steps = event->angleDelta().y() / 120;
    if (steps != 0)
        ZoomAt(std::max(4, FQNWidth + steps * std::max(1, FQNWidth / 8)), event->position().toPoint().x());
    event->accept();
}

void TCustomBarControl::mousePressEvent(QMouseEvent *event)
{
    FPointerPos = event->position().toPoint();
    FPointerModifiers = event->modifiers();
    if (event->button() == Qt::LeftButton)
        LeftButtonDown(FPointerPos);
    QWidget::mousePressEvent(event);
}

void TCustomBarControl::mouseReleaseEvent(QMouseEvent *event)
{
    FPointerPos = event->position().toPoint();
    FPointerModifiers = event->modifiers();
    if (event->button() == Qt::LeftButton)
        LeftButtonUp(FPointerPos);
    QWidget::mouseReleaseEvent(event);
}

void TCustomBarControl::mouseMoveEvent(QMouseEvent *event)
{
    FPointerPos = event->position().toPoint();
    FPointerModifiers = event->modifiers();
    DoMouseMoved(FPointerPos);
    QWidget::mouseMoveEvent(event);
}

void TCustomBarControl::mouseDoubleClickEvent(QMouseEvent *event)
{
    // The second press of a double click is not a press of its own: it
    // starts neither a selection nor a drag.
    FPointerPos = event->position().toPoint();
    if (event->button() == Qt::LeftButton && OnDblClick)
        OnDblClick(this);
    event->accept();
}

void TCustomBarControl::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Left:
        FHorzScrollBar->triggerAction(QAbstractSlider::SliderSingleStepSub);
        break;
    case Qt::Key_Right:
        FHorzScrollBar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
        break;
    case Qt::Key_Home:
        FHorzScrollBar->triggerAction(QAbstractSlider::SliderToMinimum);
        break;
    case Qt::Key_End:
        FHorzScrollBar->triggerAction(QAbstractSlider::SliderToMaximum);
        break;
    case Qt::Key_Up:
        FVertScrollBar->triggerAction(QAbstractSlider::SliderSingleStepSub);
        break;
    case Qt::Key_Down:
        FVertScrollBar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
        break;
    default:
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
}

void TCustomBarControl::focusInEvent(QFocusEvent *event)
{
    // A click that activates the view repaints grid and contents.
    QWidget::focusInEvent(event);
    update();
}

void TCustomBarControl::HorzScrollBarChanged(int value)
{
    if (FSettingHorz)
        return;
    if (value != FViewPosition.Bar()) {
        FViewPosition.SetBarBeatTick(value, 0, 0);
        FMarkerX = -1;
        update();
    }
}

void TCustomBarControl::VertScrollBarChanged(int value)
{
    FMarkerX = -1;
    update();
    if (OnScroll)
        OnScroll(this, scPosition, value);
}
