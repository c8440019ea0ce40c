// The tempo map: the tempo changes of the song (its track 0) as a step graph
// over the bar grid, the tempo in beats per minute upward, a horizontal
// segment for each stretch of constant tempo, a vertical jump and a small
// square at each change (silver when it lies in the selection). For viewing
// only.
//
// The vertical scale: the contents area (H pixels high, above the ruler)
// spans MaxTempo beats per minute; the vertical scroll bar (0 to MaxTempo)
// shifts the graph, a smaller position showing higher tempos.
//
// The beats of a point are those of the bar it lies in, so the same tempo
// stands higher in a bar of eighth-note beats than in one of quarter notes.
//
// User-interface thread only; the song is read, never changed.
#pragma once

#include "views/cmpBarControl.h"

#include <array>
#include <cstdint>

struct TTrackEvent;

// One drawn event of a map.
struct TMapPoint
{
    int32_t X = 0;                  // TickToX of the event's tick
    int32_t Y = 0;                  // y of the event's value
    const TTrackEvent *Event = nullptr; // valid until the track changes
    bool Selected = false;          // SelStart <= tick <= SelEnd
};

// The points the maps collect in one layout at most.
constexpr int MaxMapPoints = 512;
using TMapPoints = std::array<TMapPoint, MaxMapPoints>;

// The step graph of the maps, clipped to the contents area (width right,
// height rulerTop): from (0, startLevel) along each point's level, a square
// of 6 x 6 pixels on each point, on to the right edge.
void DrawStepGraph(QPainter &painter, int right, int rulerTop, int startLevel, const TMapPoints &points,
                   int count);

class TTempoMap : public TBarControl
{
    Q_OBJECT

public:
    static constexpr int DefaultMaxTempo = 300;
    // MaxTempo divides the scale; the stretcher stops here.
    static constexpr int MinMaxTempo = 10;

    explicit TTempoMap(QWidget *parent = nullptr);

    // Beats per minute the contents area spans (default 300, never below
    // MinMaxTempo). Setting another value keeps the scroll position, gives
    // the vertical scroll bar the range 0 to the value and repaints at once.
    int MaxTempo() const { return FMaxTempo; }
    void SetMaxTempo(int value);

    // y of b beats per minute with the current scroll position.
    int LevelOf(int bpm) const;

    void CalculateBarMap() override;

    int MapPointCount() const { return FMapPointCount; }
    const TMapPoint &MapPoint(int index) const { return FMapPoints[size_t(index)]; }
    int StartLevel() const { return FStartLevel; }

protected:
    void DisplayBarMapContents(QPainter &painter) override;

private:
    void BuildMapPoints();
    // Beat unit (power of two) of the laid-out bar that holds tick.
    int BeatUnitAt(int32_t tick) const;

    int FMaxTempo = DefaultMaxTempo;
    TMapPoints FMapPoints{};
    int FMapPointCount = 0;
    int FStartLevel = 0;
};
