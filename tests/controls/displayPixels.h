// SPDX-License-Identifier: GPL-3.0-or-later
// Pixel helpers for the display tests: plain colours for each painted part,
// and the bounds of what was painted in other colours.
#pragma once

#include <QColor>
#include <QImage>
#include <QRect>

#include <algorithm>
#include <initializer_list>
#include <string>

inline const QColor BevelDark(255, 0, 0);
inline const QColor BevelLight(255, 255, 0);
inline const QColor TextColor(0, 255, 0);
inline const QColor Face(0, 0, 255);
inline const QColor BoxFace(255, 0, 255);

// Bounds of every pixel whose colour is none of the given ones (the text and
// its anti-aliased edge); a null rectangle when there is none.
inline QRect InkBounds(const QImage &image, std::initializer_list<QColor> painted, const QRect &within = QRect())
{
    const QRect area = within.isNull() ? image.rect() : within;
    QRect bounds;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QRgb pixel = image.pixel(x, y) | 0xff000000u;
            if (std::none_of(painted.begin(), painted.end(), [&](const QColor &c) { return c.rgb() == pixel; }))
                bounds |= QRect(x, y, 1, 1);
        }
    return bounds;
}

// Bounds of the pixels in which two images of the same size differ.
inline QRect DifferenceBounds(const QImage &a, const QImage &b)
{
    QRect bounds;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (a.pixel(x, y) != b.pixel(x, y))
                bounds |= QRect(x, y, 1, 1);
    return bounds;
}

inline std::string RectText(const QRect &r)
{
    return "(" + std::to_string(r.left()) + ", " + std::to_string(r.top()) + ") " + std::to_string(r.width()) +
           " x " + std::to_string(r.height());
}
