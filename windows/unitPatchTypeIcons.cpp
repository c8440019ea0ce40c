// SPDX-License-Identifier: GPL-3.0-or-later
#include "windows/unitPatchTypeIcons.h"

#include "engine/cmpInstrument.h"

#include <QPainter>
#include <QPixmap>

#include <array>
#include <cstring>

namespace {

constexpr int IconSize = 16;

// A colour and a short mark per category, so that the families of sounds
// can be told apart at a glance in a long patch list.
struct TPatchTypeLook
{
    QRgb Colour;
    const char *Mark;
};

constexpr std::array<TPatchTypeLook, PatchTypeCount> Looks{{
    {0x7e57c2, "Pd"}, // Synth Pad
    {0x37474f, "P"},  // Acoustic Piano
    {0xf9a825, "Br"}, // Brass
    {0x5c6bc0, "EP"}, // Electric Piano
    {0x26a69a, "Fx"}, // Musical Effect
    {0x8d6e63, "W"},  // Winds
    {0xc62828, "S"},  // Strings
    {0x1565c0, "B"},  // Basses
    {0xab47bc, "Sc"}, // Synth Comp
    {0xd81b60, "SL"}, // Synth Lead
    {0x6d4c41, "K"},  // ptKeyboard, listed as "Plucked"
    {0x2e7d32, "Pl"}, // ptPlucked, listed as "Keyboards"
    {0x795548, "O"},  // Organ
    {0xef6c00, "Pc"}, // Percussion
    {0x00838f, "Ch"}, // Choir
    {0x546e7a, "SE"}, // Sound Effects
    {0x424242, "D"},  // Drum Voices
}};

QPixmap PaintPatchType(int ordinal, int scale)
{
    const TPatchTypeLook &look = Looks[size_t(ordinal)];
    QPixmap pixmap(IconSize * scale, IconSize * scale);
    pixmap.setDevicePixelRatio(scale);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(look.Colour));
    painter.drawRoundedRect(QRectF(0.5, 0.5, IconSize - 1, IconSize - 1), 3, 3);
    QFont font;
    font.setPixelSize(strlen(look.Mark) > 1 ? 8 : 11);
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(QRectF(0, 0, IconSize, IconSize), Qt::AlignCenter, QString::fromLatin1(look.Mark));
    return pixmap;
}

} // namespace

namespace Icons {

QIcon PatchType(int ordinal)
{
    if (ordinal < 0 || ordinal >= PatchTypeCount)
        return {};
    QIcon icon;
    icon.addPixmap(PaintPatchType(ordinal, 1));
    icon.addPixmap(PaintPatchType(ordinal, 2));
    return icon;
}

} // namespace Icons
