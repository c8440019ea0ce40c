// SPDX-License-Identifier: GPL-3.0-or-later
#include "controls/cmpKeyboard.h"

#include <QMouseEvent>
#include <QPainter>

namespace {

// Shift of the black key that follows each white key of the octave (C, D, E,
// F, G, A, B), in pixels along the keyboard.
constexpr int BlackKeyOffsets[7] = {-1, 1, 0, -1, 0, 1, 0};

// White keys followed by a black key: C, D, F, G, A.
bool HasBlackAfter(int w)
{
    return w == 0 || w == 1 || w == 3 || w == 4 || w == 5;
}

// White keys with a black key before them: D, E, G, A, B.
bool HasBlackBefore(int w)
{
    return w == 1 || w == 2 || w == 4 || w == 5 || w == 6;
}

} // namespace

TKeys::TKeys(QWidget *parent) : QWidget(parent)
{
    // Qt does not clear the background first, so paintEvent has to cover the whole widget itself;
    // its first rectangle does that.
    setAttribute(Qt::WA_OpaquePaintEvent);
    resize(200, 50);
}

int TKeys::BlackWidth() const
{
    // Made odd so that the key has a middle pixel with Half() pixels on either side: a note width
    // of 10 gives 6, then 7, and Half() is 3. KeyFace and paintEvent both count on this shape.
    const int w = FNoteWidth * 3 / 5;
    return w % 2 == 0 ? w + 1 : w;
}

void TKeys::SetOrientation(TKeyboardOrientation orientation)
{
    if (orientation == FOrientation)
        return;
    FOrientation = orientation;
    update();
}

void TKeys::SetNoteWidth(int pixels)
{
    // A key must be at least a pixel wide for the keyboard to be laid out.
    if (pixels == FNoteWidth || pixels < 1)
        return;
    FNoteWidth = pixels;
    update();
}

void TKeys::SetBaseOctave(int octave)
{
    if (octave == FBaseOctave)
        return;
    FBaseOctave = octave;
    // Held keys are stored by note number, so a new base octave moves their inverted faces as well
    // as the meaning of each key; the whole keyboard is redrawn at once.
    repaint();
}

void TKeys::SetBlackBrush(const QBrush &brush)
{
    FBlackBrush = brush;
    update();
}

void TKeys::SetWhiteBrush(const QBrush &brush)
{
    FWhiteBrush = brush;
    update();
}

void TKeys::SetPen(const QPen &pen)
{
    FPen = pen;
    update();
}

void TKeys::PressKey(int note, int velocity, bool notify)
{
    // A held key is one bit, not a count: after two presses a single release clears it. The bit is
    // set before OnNoteOn is raised, so a handler sees IsHeld(note) as true.
    if (note >= 0 && note < 128 && !FHeldKeys.test(size_t(note))) {
        FHeldKeys.set(size_t(note));
        InvalidateKey(note);
    }
    if (notify && OnNoteOn)
        OnNoteOn(this, note, velocity);
}

void TKeys::ReleaseKey(int note, int, bool notify)
{
    if (note >= 0 && note < 128 && FHeldKeys.test(size_t(note))) {
        FHeldKeys.reset(size_t(note));
        InvalidateKey(note);
    }
    if (notify && OnNoteOff)
        OnNoteOff(this, note, 0);
}

void TKeys::InvalidateKey(int note)
{
    // Notes below the first key have no rectangles, so they change state without any repaint.
    for (const QRect &rect : KeyFace(note))
        update(rect);
}

void TKeys::NoteAtPoint(int x, int y, int &note, int &velocity) const
{
    // From here on both orientations share one layout: a runs along the keys from the lowest one,
    // c runs away from the edge where the black keys start. Upright keyboards count y from the
    // bottom.
    const int a = FOrientation == kbHorizontal ? x : KeyLength() - y - 1;
    const int c = FOrientation == kbHorizontal ? y : x;
    const int k = a / FNoteWidth;
    const int p = a % FNoteWidth;
    const int o = k / 7;
    int w = k % 7;
    const int prev = w == 0 ? 6 : w - 1;
    const int half = Half();
    bool black = false;
    if (c < BlackLength()) {
        // With keys 10 wide, C sharp covers pixels 6 to 12. Pixel 8 lies in C and passes this test
        // (10 - 3 - 1 = 6); pixel 11 is p = 1 in D and passes the next one (1 < 7 - 3 - 1).
        if (p >= FNoteWidth - half + BlackKeyOffsets[w]) {
            black = HasBlackAfter(w);
        } else if (p < BlackWidth() - half + BlackKeyOffsets[prev] && HasBlackBefore(w)) {
            // The black key before w belongs to the white key before it. A
            // C or F has no black key before it: the point stays on it.
            black = true;
            w = prev;
        }
    }
    int step = 2 * w;
    // There is no black key between E and F, so white keys from F on sit one semitone lower than 2
    // * w: F is 5, B is 11.
    if (step >= 6)
        --step;
    if (black)
        ++step;
    // Each kind of key is scaled by its own length, so the short black keys cover the same
    // velocity range: c = 5 on a black key 30 long gives 635 / 30 = 21.
    velocity = FVelocityMode ? c * 127 / (black ? BlackLength() : KeyBreadth()) : 127;
    // The note is not limited to 0..127 here; the mouse handlers check the range before they use
    // it.
    note = (o + FBaseOctave) * 12 + step;
}

std::vector<QRect> TKeys::KeyFace(int note) const
{
    std::vector<QRect> rects;
    const int r = note - FBaseOctave * 12;
    if (r < 0)
        return rects;
    const int o = r / 12;
    int s = r % 12;
    // Skips the missing black key between E and F, so that white keys are even and w is s / 2: F
    // sharp, step 6, becomes 7, which is w = 3 and black.
    if (s >= 5)
        ++s;
    const int w = s / 2;
    const bool black = s % 2 == 1;
    const int prev = w == 0 ? 6 : w - 1;
    const int nw = FNoteWidth;
    const int bw = BlackWidth();
    const int bl = BlackLength();
    const int kb = KeyBreadth();
    const int half = Half();
    const int start = (o * 7 + w) * nw;
    if (FOrientation == kbHorizontal) {
        // a is the left edge of the black key after w, b that of the one before it, placed as in
        // paintEvent. For C sharp at the start a is 6, and the face spans 7 to 11, inside the
        // outline.
        const int a = start + nw - half + BlackKeyOffsets[w];
        const int b = start - half + BlackKeyOffsets[prev];
        if (black) {
            rects.emplace_back(a + 1, 1, bw - 2, bl - 2);
            return rects;
        }
        // A white key is a wide part beyond the black keys and a narrow part beside them. The two
        // meet without overlapping, since pixels inverted twice would look unpressed.
        rects.emplace_back(start + 2, bl + 1, nw - 3, kb - bl - 3);
        if (w == 0 || w == 3)
            rects.emplace_back(start + 2, 2, a - start - 3, bl - 1);
        else if (w == 1 || w == 4 || w == 5)
            rects.emplace_back(b + bw + 1, 2, a - b - bw - 2, bl - 1);
        else
            rects.emplace_back(b + bw + 1, 2, start + nw - b - bw - 2, bl - 1);
        return rects;
    }
    // The first key is at the bottom here: t is the top of the key, u the top of the black key
    // above it and l that of the one below it.
    const int t = height() - start - nw;
    const int u = t + half - BlackKeyOffsets[w] - bw;
    const int l = t + nw + half - BlackKeyOffsets[prev] - bw;
    if (black) {
        rects.emplace_back(1, u + 1, bl - 2, bw - 2);
        return rects;
    }
    rects.emplace_back(bl + 1, t + 1, kb - bl - 3, nw - 3);
    if (w == 0 || w == 3)
        rects.emplace_back(2, u + bw + 1, bl - 1, nw - half - 4);
    else if (w == 1 || w == 4 || w == 5)
        rects.emplace_back(2, u + bw + 1, bl - 1, l - u - bw - 2);
    else
        rects.emplace_back(2, t + 1, bl - 1, l - t - 2);
    return rects;
}

void TKeys::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setPen(FPen);
    painter.setBrush(FWhiteBrush);
    painter.drawRect(0, 0, width() - 1, height() - 1);
    const int half = Half();
    const int bw = BlackWidth();
    const int bl = BlackLength();
    const int kb = KeyBreadth();
    int w = 0;
    if (FOrientation == kbHorizontal) {
        // x is the line that closes white key w, and the black key after w is drawn across it, so
        // the line must come first.
        for (int x = FNoteWidth; x < KeyLength(); x += FNoteWidth, w = (w + 1) % 7) {
            painter.drawLine(x, 0, x, kb - 1);
            if (HasBlackAfter(w)) {
                painter.setBrush(FBlackBrush);
                painter.drawRect(x - half + BlackKeyOffsets[w], 0, bw - 1, bl - 1);
            }
        }
    } else {
        for (int y = KeyLength() - FNoteWidth - 1; y > 0; y -= FNoteWidth, w = (w + 1) % 7) {
            painter.drawLine(0, y, kb - 1, y);
            if (HasBlackAfter(w)) {
                painter.setBrush(FBlackBrush);
                painter.drawRect(0, y - half - BlackKeyOffsets[w], bl - 1, bw - 1);
            }
        }
    }
    // Held keys are shown inverted, so that inverting again restores them.
    painter.setCompositionMode(QPainter::RasterOp_NotDestination);
    for (int note = 0; note < 128; ++note)
        if (FHeldKeys.test(size_t(note)))
            for (const QRect &rect : KeyFace(note))
                if (rect.width() > 0 && rect.height() > 0)
                    painter.fillRect(rect, Qt::black);
}

void TKeys::mousePressEvent(QMouseEvent *event)
{
    // Qt keeps the mouse with the keyboard until the release.
    if (event->button() != Qt::LeftButton)
        return;
    int note = 0, velocity = 0;
    const QPoint point = event->position().toPoint();
    NoteAtPoint(point.x(), point.y(), note, velocity);
    if (note >= 0 && note < 128) {
        // Set before the note is raised, and kept after the release, so MouseNote() still tells
        // the last key.
        FMouseNote = note;
        PressKey(note, velocity, true);
    }
}

void TKeys::mouseReleaseEvent(QMouseEvent *)
{
    if (FMouseNote != -1)
        ReleaseKey(FMouseNote, 0, true);
}

void TKeys::mouseMoveEvent(QMouseEvent *event)
{
    if (!(event->buttons() & Qt::LeftButton))
        return;
    const QPoint point = event->position().toPoint();
    // Outside the keyboard the last key keeps sounding until the button is released. The test also
    // keeps negative coordinates out of the divisions in NoteAtPoint.
    if (point.x() < 0 || point.x() >= width() - 1 || point.y() < 0 || point.y() >= height() - 1)
        return;
    int note = 0, velocity = 0;
    NoteAtPoint(point.x(), point.y(), note, velocity);
    // Moves within one key raise nothing. On a new key the old note ends before the next one
    // starts.
    if (note >= 0 && note < 128 && note != FMouseNote) {
        ReleaseKey(FMouseNote, 0, true);
        FMouseNote = note;
        PressKey(note, velocity, true);
    }
}
