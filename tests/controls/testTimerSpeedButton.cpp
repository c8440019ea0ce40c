// SPDX-License-Identifier: GPL-3.0-or-later
// The auto-repeat speed button: one click for a short press, repeated
// clicks while held down over the button, none after the release, and a
// plain button without the repeat option.
#include "controls/cmpTimerSpeedButton.h"

#include "tests/controls/displayPixels.h"

#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

// Runs the repeat tick on demand, so that the conditions of a repeat can be
// checked without waiting for the timer.
class TestSpeedButton : public TTimerSpeedButton
{
public:
    using TTimerSpeedButton::RepeatTimerTimer;
};

// The clicked signal is counted in FClicks, which the tests compare after each step. GoogleTest
// builds a new fixture for each test, so the count starts at zero.
class SpeedButton : public ::testing::Test
{
protected:
    void SetUp() override
    {
        FButton.setText(QStringLiteral("+"));
        // Connected before the slots a test adds itself. Qt calls slots in the order of their
        // connection, so a click is counted here even when a later slot throws.
        QObject::connect(&FButton, &QAbstractButton::clicked, [this] { ++FClicks; });
        FButton.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&FButton));
    }

    bool WaitForClicks(int n)
    {
        // Waits in steps of 10 ms with the event loop running, so that timer ticks arrive, and
        // gives up after about 5 s. The result is true for more than n clicks too.
        for (int waited = 0; FClicks < n && waited < 5000; waited += 10)
            QTest::qWait(10);
        return FClicks >= n;
    }

    // Both points are in the button's own coordinates. At the default size of 23 by 22 the first
    // is on the button and the second past its right and bottom edges.
    const QPoint Inside{10, 10};
    const QPoint Outside{60, 60};
    TestSpeedButton FButton;
    int FClicks = 0;
};

TEST_F(SpeedButton, Defaults)
{
    TTimerSpeedButton button;
    EXPECT_EQ(button.TimeBtnState(), TTimerSpeedButton::TTimeBtnState());
    EXPECT_EQ(button.size(), QSize(23, 22));
    EXPECT_TRUE(button.autoRaise());
    EXPECT_EQ(button.RepeatTimer(), nullptr);
}

TEST_F(SpeedButton, WithoutTheTimerOptionItIsAPlainButton)
{
    QTest::mousePress(&FButton, Qt::LeftButton, {}, Inside);
    QTest::qWait(700);
    EXPECT_EQ(FClicks, 0);
    QTest::mouseRelease(&FButton, Qt::LeftButton, {}, Inside);
    EXPECT_EQ(FClicks, 1);
    EXPECT_EQ(FButton.RepeatTimer(), nullptr);
}

TEST_F(SpeedButton, ShortClickClicksOnce)
{
    FButton.SetTimeBtnState(TTimerSpeedButton::tbAllowTimer);
    QTest::mouseClick(&FButton, Qt::LeftButton, {}, Inside);
    EXPECT_EQ(FClicks, 1);
    // The press creates the timer and the release only stops it, so the object is still there to
    // be asked.
    ASSERT_NE(FButton.RepeatTimer(), nullptr);
    EXPECT_FALSE(FButton.RepeatTimer()->isActive());
    QTest::qWait(600);
    EXPECT_EQ(FClicks, 1);
}

TEST_F(SpeedButton, HoldingRepeatsAndReleaseAddsTheLastClick)
{
    FButton.SetTimeBtnState(TTimerSpeedButton::tbAllowTimer);
    QTest::mousePress(&FButton, Qt::LeftButton, {}, Inside);
    EXPECT_EQ(FClicks, 0);   // the first repeat waits 400 ms
    ASSERT_NE(FButton.RepeatTimer(), nullptr);
    EXPECT_TRUE(FButton.RepeatTimer()->isActive());
    EXPECT_EQ(FButton.RepeatTimer()->interval(), 400);
    // The first tick comes after 400 ms and shortens the interval to 100 ms, so three clicks need
    // about 600 ms.
    ASSERT_TRUE(WaitForClicks(3));
    EXPECT_EQ(FButton.RepeatTimer()->interval(), 100);
    // How many repeats fit into the wait is not fixed, so the release is judged against this
    // count: from 3 clicks it must make 4.
    const int held = FClicks;
    QTest::mouseRelease(&FButton, Qt::LeftButton, {}, Inside);
    EXPECT_EQ(FClicks, held + 1);
    EXPECT_FALSE(FButton.RepeatTimer()->isActive());
    QTest::qWait(400);
    EXPECT_EQ(FClicks, held + 1);
}

TEST_F(SpeedButton, NoRepeatsWhileThePointerIsOffTheButton)
{
    FButton.SetTimeBtnState(TTimerSpeedButton::tbAllowTimer);
    QTest::mousePress(&FButton, Qt::LeftButton, {}, Inside);
    QTest::mouseMove(&FButton, Outside);
    EXPECT_FALSE(FButton.isDown());
    // Called directly, the tick comes for certain, so a count of zero means that the raised button
    // held the click back and not that the time was too short.
    FButton.RepeatTimerTimer();
    EXPECT_EQ(FClicks, 0);
    // The timer goes on, and the repeats resume when the pointer is back.
    EXPECT_TRUE(FButton.RepeatTimer()->isActive());
    QTest::mouseMove(&FButton, Inside);
    EXPECT_TRUE(FButton.isDown());
    FButton.RepeatTimerTimer();
    EXPECT_EQ(FClicks, 1);
    // Released off the button: no click, and the repeats end.
    QTest::mouseMove(&FButton, Outside);
    QTest::mouseRelease(&FButton, Qt::LeftButton, {}, Outside);
    EXPECT_EQ(FClicks, 1);
    EXPECT_FALSE(FButton.RepeatTimer()->isActive());
}

TEST_F(SpeedButton, OnlyTheLeftButtonRepeats)
{
    FButton.SetTimeBtnState(TTimerSpeedButton::tbAllowTimer);
    QTest::mousePress(&FButton, Qt::RightButton, {}, Inside);
    EXPECT_EQ(FButton.RepeatTimer(), nullptr);
    QTest::mouseRelease(&FButton, Qt::RightButton, {}, Inside);
    EXPECT_EQ(FClicks, 0);
}

TEST_F(SpeedButton, FailingClickStopsTheRepeatsAndPassesTheErrorOn)
{
    FButton.SetTimeBtnState(TTimerSpeedButton::tbAllowTimer);
    QTest::mousePress(&FButton, Qt::LeftButton, {}, Inside);
    QObject::connect(&FButton, &QAbstractButton::clicked, [] { throw std::runtime_error("cannot zoom"); });
    EXPECT_THROW(FButton.RepeatTimerTimer(), std::runtime_error);
    EXPECT_FALSE(FButton.RepeatTimer()->isActive());
    // Lifting the button first keeps the release from clicking, which would run the throwing slot
    // again outside of EXPECT_THROW.
    FButton.setDown(false);
    QTest::mouseRelease(&FButton, Qt::LeftButton, {}, Outside);
}

TEST_F(SpeedButton, DisablingWhileHeldStopsTheRepeats)
{
    FButton.SetTimeBtnState(TTimerSpeedButton::tbAllowTimer);
    QTest::mousePress(&FButton, Qt::LeftButton, {}, Inside);
    ASSERT_TRUE(FButton.RepeatTimer()->isActive());
    FButton.setEnabled(false);
    EXPECT_FALSE(FButton.RepeatTimer()->isActive());
    QTest::mouseRelease(&FButton, Qt::LeftButton, {}, Inside);
}

TEST_F(SpeedButton, FocusFrameIsInsetAndMovesWhenDown)
{
    // 3 pixels are left free on each side: 23 - 6 = 17 wide and 22 - 6 = 16 high. When down, the
    // frame keeps its size and shifts by 1 in both directions.
    EXPECT_EQ(FButton.FocusRect(), QRect(3, 3, 17, 16));
    FButton.setDown(true);
    EXPECT_EQ(FButton.FocusRect(), QRect(4, 4, 17, 16));
    FButton.setDown(false);
}

TEST_F(SpeedButton, FocusFrameIsPaintedOnlyWithItsOption)
{
    FButton.setText(QString());   // nothing else on the face
    FButton.resize(40, 30);
    QPalette palette = FButton.palette();
    palette.setColor(QPalette::ButtonText, TextColor);
    FButton.setPalette(palette);
    // The two pictures differ in nothing but the option, so the changed pixels are the frame.
    // Format_RGB32 reads back with full alpha, as QColor::rgb() gives it, so pixels can be
    // compared directly.
    const QImage plain = FButton.grab().toImage().convertToFormat(QImage::Format_RGB32);
    FButton.SetTimeBtnState(TTimerSpeedButton::tbFocusRect);
    const QImage framed = FButton.grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QRect frame = FButton.FocusRect();
    EXPECT_EQ(DifferenceBounds(plain, framed), frame) << RectText(DifferenceBounds(plain, framed));
    // Dotted: every other pixel along the top edge.
    EXPECT_EQ(framed.pixel(frame.left(), frame.top()), TextColor.rgb());
    EXPECT_NE(framed.pixel(frame.left() + 1, frame.top()), TextColor.rgb());
    EXPECT_EQ(framed.pixel(frame.left() + 2, frame.top()), TextColor.rgb());
}

} // namespace
