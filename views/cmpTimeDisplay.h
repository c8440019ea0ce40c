// The transport bar's time display: a time in milliseconds shown as
// hours:minutes:seconds.hundredths inside optional bevel frames.
//
// Also home of the bevel drawing and the property types shared with the
// position display (cmpPosDisplay.h).
#pragma once

#include <QColor>
#include <QRect>
#include <QWidget>

class QPainter;

// How a bevel frame is cut into the control's face.
enum class TBevelCut { bvNone, bvLowered, bvRaised, bvSpace };

// Stored by the displays; it does not change their drawing.
enum class TBorderStyle { bsNone, bsSingle };

// Where the text sits in its area.
enum class TAlignment { taLeftJustify, taRightJustify, taCenter };

// Draws the two-coloured frame of a bevel whose corners are (x, y) and
// (x + w, y + h); the end point of each line is not drawn. A lowered cut
// draws the top and left edges in the shadow colour and the bottom and right
// edges in the highlight colour, a raised cut the reverse; other cuts draw
// nothing.
void DrawBevel(QPainter &painter, const QPalette &palette, int x, int y, int w, int h, TBevelCut cut);

// Frame spacing inside the bevels: 2 with an inner bevel, else 1 with an
// outer bevel, else 0.
int BevelInset(TBevelCut bevelInner, TBevelCut bevelOuter);

// Time display. Created 100 x 20 pixels, no bevels, left-aligned, time 0.
// The text colour is the palette's WindowText, the text area is filled with
// Color (default: the palette's Base colour). Font: the widget's font.
// User-interface thread only.
class TTimeDisplay : public QWidget
{
    Q_OBJECT

public:
    explicit TTimeDisplay(QWidget *parent = nullptr);

    // Milliseconds; negative values are shown with a minus sign per field.
    int Time() const { return FTime; }
    void SetTime(int time);

    // Parts of Time, derived when it is set.
    int Hours() const { return FHours; }
    int Mins() const { return FMins; }
    int Secs() const { return FSecs; }
    int CS() const { return FCS; }   // hundredths of a second

    TBevelCut BevelInner() const { return FBevelInner; }
    void SetBevelInner(TBevelCut value);
    TBevelCut BevelOuter() const { return FBevelOuter; }
    void SetBevelOuter(TBevelCut value);
    TBorderStyle BorderStyle() const { return FBorderStyle; }
    void SetBorderStyle(TBorderStyle value);
    TAlignment Alignment() const { return FAlignment; }
    void SetAlignment(TAlignment value);
    // Fills the text area (and the rest of the face).
    QColor Color() const { return FColor; }
    void SetColor(const QColor &value);

    // The text as shown, e.g. "00:03:07.45".
    QString DisplayText() const;
    // The rectangle inside the bevels that the text is drawn on, as of the
    // current size and bevels: from (inset, inset) to (width - 2 x inset,
    // height - 2 x inset), the far edges outside.
    QRect TextArea() const;
    // Left edge of the text in the current font and alignment.
    int TextLeft() const;

    QSize sizeHint() const override { return {100, 20}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int FTime = 0;
    int FHours = 0;
    int FMins = 0;
    int FSecs = 0;
    int FCS = 0;
    TBevelCut FBevelInner = TBevelCut::bvNone;
    TBevelCut FBevelOuter = TBevelCut::bvNone;
    TBorderStyle FBorderStyle = TBorderStyle::bsNone;
    TAlignment FAlignment = TAlignment::taLeftJustify;
    QColor FColor;
};
