// SPDX-License-Identifier: GPL-3.0-or-later
// The on-screen keyboard: its metrics, the note and velocity under a point,
// mouse presses, glides and releases, and the pressed look of held keys.
#include "controls/cmpKeyboard.h"

#include <QImage>
#include <QTest>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class KeyboardTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Keys.OnNoteOn = [this](QObject *sender, int note, int velocity) {
            EXPECT_EQ(sender, &Keys);
            Log.push_back("on " + std::to_string(note) + " " + std::to_string(velocity));
        };
        Keys.OnNoteOff = [this](QObject *, int note, int velocity) {
            Log.push_back("off " + std::to_string(note) + " " + std::to_string(velocity));
        };
    }

    QImage Grab() { return Keys.grab().toImage().convertToFormat(QImage::Format_RGB32); }

    TKeys Keys;
    std::vector<std::string> Log;
};

struct PointCase {
    int X, Y;
    int Note, Velocity;
};

class KeyboardPoints : public KeyboardTest, public ::testing::WithParamInterface<PointCase>
{
};

} // namespace

TEST_F(KeyboardTest, HorizontalMetrics)
{
    EXPECT_EQ(Keys.width(), 200);
    EXPECT_EQ(Keys.height(), 50);
    EXPECT_EQ(Keys.BlackLength(), 30);
    EXPECT_EQ(Keys.BlackWidth(), 7);
    EXPECT_EQ(Keys.Half(), 3);
    Keys.SetNoteWidth(12);
    // 12 x 3 / 5 = 7, odd already; 15 x 3 / 5 = 9; 10 x 3 / 5 = 6 becomes 7.
    EXPECT_EQ(Keys.BlackWidth(), 7);
    Keys.SetNoteWidth(15);
    EXPECT_EQ(Keys.BlackWidth(), 9);
}

TEST_F(KeyboardTest, VerticalMetricsOfTheNoteEditorsKeyboard)
{
    Keys.SetOrientation(TKeys::kbVertical);
    Keys.resize(33, 300);
    EXPECT_EQ(Keys.BlackLength(), 19);
    EXPECT_EQ(Keys.BlackWidth(), 7);
}

TEST_F(KeyboardTest, TheCSharpKeyCoversItsRectangle)
{
    const QImage image = Grab();
    for (int x = 6; x <= 12; ++x)
        for (int y = 0; y <= 29; ++y)
            ASSERT_EQ(QColor(image.pixel(x, y)), QColor(Qt::black)) << x << "," << y;
    EXPECT_EQ(QColor(image.pixel(5, 15)), QColor(Qt::white));
    EXPECT_EQ(QColor(image.pixel(13, 15)), QColor(Qt::white));
    EXPECT_EQ(QColor(image.pixel(9, 30)), QColor(Qt::white));
    // The separator between C and D runs the whole breadth.
    EXPECT_EQ(QColor(image.pixel(10, 40)), QColor(Qt::black));
}

TEST_P(KeyboardPoints, NoteAndVelocityUnderAPoint)
{
    const PointCase &c = GetParam();
    int note = 0, velocity = 0;
    Keys.NoteAtPoint(c.X, c.Y, note, velocity);
    EXPECT_EQ(note, c.Note);
    EXPECT_EQ(velocity, c.Velocity);
}

INSTANTIATE_TEST_SUITE_P(Horizontal, KeyboardPoints,
                         ::testing::Values(PointCase{15, 40, 38, 101}, PointCase{11, 10, 37, 42},
                                           PointCase{7, 5, 37, 21}, PointCase{0, 0, 36, 0},
                                           PointCase{5, 49, 36, 124}, PointCase{21, 10, 39, 42},
                                           PointCase{45, 10, 43, 25}, PointCase{75, 10, 48, 25},
                                           // The top left of C and of F: no black key lies
                                           // before them, so the point stays on them.
                                           PointCase{2, 10, 36, 25}, PointCase{31, 10, 41, 25}));

TEST_F(KeyboardTest, VerticalKeyboardsRunUpwardFromTheBottom)
{
    Keys.SetOrientation(TKeys::kbVertical);
    Keys.resize(33, 201);
    int note = 0, velocity = 0;
    // Bottom white key, right part: C.
    Keys.NoteAtPoint(25, 195, note, velocity);
    EXPECT_EQ(note, 36);
    EXPECT_EQ(velocity, 96);
    // Just above the first separator, on the black key: C-sharp.
    Keys.NoteAtPoint(5, 189, note, velocity);
    EXPECT_EQ(note, 37);
    EXPECT_EQ(velocity, 33);
}

TEST_F(KeyboardTest, VelocityModeOffGivesFullVelocity)
{
    Keys.SetVelocityMode(false);
    int note = 0, velocity = 0;
    Keys.NoteAtPoint(15, 40, note, velocity);
    EXPECT_EQ(velocity, 127);
}

TEST_F(KeyboardTest, PressAndReleaseToggleTheKeyAndRaiseTheEvents)
{
    Keys.show();
    const QImage released = Grab();
    QTest::mousePress(&Keys, Qt::LeftButton, {}, QPoint(9, 10));
    EXPECT_TRUE(Keys.IsHeld(37));
    const QImage pressed = Grab();
    // Inside the C-sharp key black turned white; its edge stays black.
    EXPECT_EQ(QColor(pressed.pixel(9, 10)), QColor(Qt::white));
    EXPECT_EQ(QColor(pressed.pixel(6, 10)), QColor(Qt::black));
    QTest::mouseRelease(&Keys, Qt::LeftButton, {}, QPoint(9, 10));
    EXPECT_FALSE(Keys.IsHeld(37));
    EXPECT_EQ(Grab(), released);
    EXPECT_EQ(Log, (std::vector<std::string>{"on 37 " + std::to_string(10 * 127 / 30), "off 37 0"}));
}

TEST_F(KeyboardTest, AKeyHeldByTheOwnerLooksPressedOnce)
{
    const QImage released = Grab();
    Keys.PressKey(38, 64, false);
    const QImage pressed = Grab();
    EXPECT_NE(pressed, released);
    // The white D is inverted in its lower part and between the black keys.
    EXPECT_EQ(QColor(pressed.pixel(15, 40)), QColor(Qt::black));
    EXPECT_EQ(QColor(pressed.pixel(15, 10)), QColor(Qt::black));
    // Pressing it again raises the event again but does not change the look.
    Keys.PressKey(38, 64, true);
    EXPECT_EQ(Grab(), pressed);
    EXPECT_EQ(Log, std::vector<std::string>{"on 38 64"});
    Keys.ReleaseKey(38, 99, true);
    EXPECT_EQ(Grab(), released);
    EXPECT_EQ(Log.back(), "off 38 0");
}

TEST_F(KeyboardTest, AReleaseWithoutAPressRaisesNothing)
{
    Keys.show();
    QTest::mouseRelease(&Keys, Qt::LeftButton, {}, QPoint(15, 40));
    EXPECT_TRUE(Log.empty());
}

TEST_F(KeyboardTest, GlidingPlaysEachKeyCrossed)
{
    Keys.show();
    QTest::mousePress(&Keys, Qt::LeftButton, {}, QPoint(5, 40));
    QTest::mouseMove(&Keys, QPoint(8, 40));
    QTest::mouseMove(&Keys, QPoint(15, 40));
    QTest::mouseMove(&Keys, QPoint(25, 40));
    QTest::mouseRelease(&Keys, Qt::LeftButton, {}, QPoint(25, 40));
    EXPECT_EQ(Log, (std::vector<std::string>{"on 36 101", "off 36 0", "on 38 101", "off 38 0", "on 40 101",
                                             "off 40 0"}));
}

TEST_F(KeyboardTest, GlidingThroughTheBlackKeysPlaysThemToo)
{
    Keys.show();
    QTest::mousePress(&Keys, Qt::LeftButton, {}, QPoint(3, 20));
    QTest::mouseMove(&Keys, QPoint(9, 20));
    QTest::mouseMove(&Keys, QPoint(15, 20));
    QTest::mouseRelease(&Keys, Qt::LeftButton, {}, QPoint(15, 20));
    ASSERT_EQ(Log.size(), 6u);
    EXPECT_EQ(Log[0].substr(0, 5), "on 36");
    EXPECT_EQ(Log[2].substr(0, 5), "on 37");
    EXPECT_EQ(Log[4].substr(0, 5), "on 38");
}
