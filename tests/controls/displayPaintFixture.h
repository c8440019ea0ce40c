// SPDX-License-Identifier: GPL-3.0-or-later
// A display in the plain colours of displayPixels.h and an 11-pixel font,
// so that every pixel of a grabbed image tells what painted it.
#pragma once

#include "tests/controls/displayPixels.h"

#include <QFont>
#include <QImage>
#include <QPalette>
#include <QPixmap>

#include <gtest/gtest.h>

template <typename TDisplay>
class DisplayPaintFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QPalette palette = FDisplay.palette();
        palette.setColor(QPalette::Dark, BevelDark);
        palette.setColor(QPalette::Light, BevelLight);
        palette.setColor(QPalette::WindowText, TextColor);
        FDisplay.setPalette(palette);
        FDisplay.SetColor(Face);
        QFont font = FDisplay.font();
        font.setPixelSize(11);
        FDisplay.setFont(font);
    }

    QImage Grab() { return FDisplay.grab().toImage().convertToFormat(QImage::Format_RGB32); }

    TDisplay FDisplay;
};
