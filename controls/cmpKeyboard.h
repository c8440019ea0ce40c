// SPDX-License-Identifier: GPL-3.0-or-later
// An on-screen piano keyboard, horizontal (lowest key at the left, black keys
// hanging from the top) or vertical (lowest key at the bottom, black keys
// reaching in from the left). A mouse press plays the key under it with a
// velocity that grows from the edge where the black keys start toward the
// other edge; dragging along the keys plays each key crossed. Keys held by
// the mouse or pressed by the owner (PressKey) are shown inverted.
//
// The keyboard sends nothing to a MIDI port: it raises OnNoteOn and
// OnNoteOff and its owner plays the notes. User-interface thread only.
#pragma once

#include <QBrush>
#include <QPen>
#include <QRect>
#include <QWidget>

#include <bitset>
#include <functional>
#include <vector>

class TKeys : public QWidget
{
    Q_OBJECT

public:
    enum TKeyboardOrientation { kbHorizontal, kbVertical };

    using TKeyboardNoteEvent = std::function<void(QObject *sender, int note, int velocity)>;

    // 200 x 50, horizontal, keys 10 pixels wide, starting at octave 3.
    explicit TKeys(QWidget *parent = nullptr);

    TKeyboardOrientation Orientation() const { return FOrientation; }
    void SetOrientation(TKeyboardOrientation orientation);
    // Width of a white key along the keyboard, in pixels.
    int NoteWidth() const { return FNoteWidth; }
    void SetNoteWidth(int pixels);
    // The first key is the C with note number BaseOctave * 12.
    int BaseOctave() const { return FBaseOctave; }
    void SetBaseOctave(int octave);
    QBrush BlackBrush() const { return FBlackBrush; }
    void SetBlackBrush(const QBrush &brush);
    QBrush WhiteBrush() const { return FWhiteBrush; }
    void SetWhiteBrush(const QBrush &brush);
    QPen Pen() const { return FPen; }
    void SetPen(const QPen &pen);
    // Velocity from where the key is pressed (true) or always 127.
    bool VelocityMode() const { return FVelocityMode; }
    void SetVelocityMode(bool on) { FVelocityMode = on; }

    // Shows note pressed (once; a held key is not drawn again) and, with
    // notify, raises OnNoteOn.
    void PressKey(int note, int velocity, bool notify);
    // Shows note released and, with notify, raises OnNoteOff with velocity 0
    // whether or not it was held.
    void ReleaseKey(int note, int velocity, bool notify);
    bool IsHeld(int note) const { return note >= 0 && note < 128 && FHeldKeys.test(size_t(note)); }

    // The note and velocity under a point of the keyboard.
    void NoteAtPoint(int x, int y, int &note, int &velocity) const;

    // The rectangles that show note pressed (empty below the first key).
    std::vector<QRect> KeyFace(int note) const;

    // Metrics.
    int KeyLength() const { return FOrientation == kbHorizontal ? width() : height(); }
    int KeyBreadth() const { return FOrientation == kbHorizontal ? height() : width(); }
    int BlackLength() const { return KeyBreadth() * 3 / 5; }
    int BlackWidth() const;
    int Half() const { return BlackWidth() / 2; }
    // Note of the last mouse press or glide, -1 before any.
    int MouseNote() const { return FMouseNote; }

    TKeyboardNoteEvent OnNoteOn;
    TKeyboardNoteEvent OnNoteOff;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;

private:
    void InvalidateKey(int note);

    TKeyboardOrientation FOrientation = kbHorizontal;
    int FNoteWidth = 10;
    int FBaseOctave = 3;
    QBrush FBlackBrush{Qt::black};
    QBrush FWhiteBrush{Qt::white};
    QPen FPen{Qt::black, 0};
    bool FVelocityMode = true;
    std::bitset<128> FHeldKeys;
    int FMouseNote = -1;
};
