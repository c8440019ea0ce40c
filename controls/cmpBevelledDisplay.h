// SPDX-License-Identifier: GPL-3.0-or-later
// The face shared by the transport bar's displays: bevel frames cut into a
// coloured face, and text placed by an alignment. Home of the bevel drawing
// and the property types the displays share.
#pragma once

#include <QColor>
#include <QRect>
#include <QString>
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

// Base of the displays. Created 100 x 20 pixels, no bevels, left-aligned,
// Color the palette's Base colour. Every setter repaints only on a change.
// User-interface thread only.
class TBevelledDisplay : public QWidget
{
    Q_OBJECT

public:
    explicit TBevelledDisplay(QWidget *parent = nullptr);

    TBevelCut BevelInner() const { return FBevelInner; }
    void SetBevelInner(TBevelCut value);
    TBevelCut BevelOuter() const { return FBevelOuter; }
    void SetBevelOuter(TBevelCut value);
    TBorderStyle BorderStyle() const { return FBorderStyle; }
    void SetBorderStyle(TBorderStyle value);
    TAlignment Alignment() const { return FAlignment; }
    void SetAlignment(TAlignment value);
    // Fills the face; each display says what else it fills with it.
    QColor Color() const { return FColor; }
    void SetColor(const QColor &value);

    QSize sizeHint() const override { return {100, 20}; }

protected:
    // Called after a bevel has changed, for displays whose layout depends on
    // the space the bevels take.
    virtual void BevelsChanged() {}

    // Stores value in field and repaints; false, and nothing done, when the
    // field holds it already.
    template <typename T>
    bool StoreAndRepaint(T &field, const T &value)
    {
        if (field == value)
            return false;
        field = value;
        update();
        return true;
    }

    // Spacing between a frame's outer edge and the area inside its bevels.
    int Inset() const { return BevelInset(FBevelInner, FBevelOuter); }
    // Draws the outer bevel with corners (x, y) and (x + w, y + h) and the
    // inner bevel one pixel inside it.
    void DrawBevels(QPainter &painter, int x, int y, int w, int h) const;
    // Left edge of text drawn in area (far edges outside) in the current
    // font and alignment: one pixel in from the side it is aligned to.
    int AlignedTextLeft(const QRect &area, const QString &text) const;

private:
    TBevelCut FBevelInner = TBevelCut::bvNone;
    TBevelCut FBevelOuter = TBevelCut::bvNone;
    TBorderStyle FBorderStyle = TBorderStyle::bsNone;
    TAlignment FAlignment = TAlignment::taLeftJustify;
    QColor FColor;
};
