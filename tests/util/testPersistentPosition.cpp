// SPDX-License-Identifier: GPL-3.0-or-later
// The saved place of a window: written when it goes, applied when it comes
// back, brought onto a screen when it would lie off every one, and left
// alone when switched off.
#include "util/cmpPersistentPosition.h"

#include "util/Reg.h"

#include <QApplication>
#include <QFile>
#include <QGuiApplication>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Must equal the path that the component builds from its default manufacturer and the product set
// in MakeWindow, with no version or subkey. If the two drift apart, the helpers below look at a
// different key than the one saved.
const QString Key = QStringLiteral("Software\\Vantrel\\Position Test\\Position");

// GoogleTest makes a new fixture for each test, so each starts with its own empty configuration
// folder and sees no values saved by another.
class PersistentPositionTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(FConfig.isValid());
        FOldConfigHome = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(FConfig.path()));
    }

    void TearDown() override { qputenv("XDG_CONFIG_HOME", FOldConfigHome); }

    // A window made as the main window is: its saved place applies at once.
    std::unique_ptr<QWidget> MakeWindow(bool enabled = true)
    {
        auto window = std::make_unique<QWidget>();
        window->setGeometry(50, 60, 300, 200);   // the designed place
        auto *position = new TPersistentPosition(window.get(), false);
        // Product and enabled state have to be set before Restore, which depends on both.
        position->SetProduct(QStringLiteral("Position Test"));
        position->SetEnabled(enabled);
        // Stand-in for the main window's own creation step.
        Position = position;
        position->Restore();
        return window;
    }

    static bool KeyExists()
    {
        // Opening without the create flag throws when the key is missing, and that is the test for
        // its existence.
        try {
            TReg key(TRegRoot::CurrentUser, Key, false);
            return true;
        } catch (const std::exception &) {
            return false;
        }
    }

    static int Read(const QString &name)
    {
        TReg key(TRegRoot::CurrentUser, Key, false);
        // The odd default makes a missing value stand out. A default of 0 would pass for a stored
        // State of 0.
        return key.ReadInteger(name, -12345);
    }

    static void Write(const QString &name, int value)
    {
        TReg key(TRegRoot::CurrentUser, Key, true);
        key.WriteInteger(name, value);
    }

    // Refers to the component of the window made last and is valid only while that window lives.
    TPersistentPosition *Position = nullptr;
    QTemporaryDir FConfig;
    QByteArray FOldConfigHome;
};

} // namespace

TEST_F(PersistentPositionTest, KeyPathFollowsTheProperties)
{
    QWidget window;
    TPersistentPosition position(&window, false);
    position.SetProduct(QStringLiteral("Quarvel 3.0"));
    EXPECT_EQ(position.KeyPath(), QStringLiteral("Software\\Vantrel\\Quarvel 3.0\\Position"));
    position.SetVersion(QStringLiteral("3"));
    position.SetSubKey(QStringLiteral("Main"));
    // An empty part disappears together with its backslash, so "Software" is followed directly by
    // the product.
    position.SetManufacturer({});
    EXPECT_EQ(position.KeyPath(), QStringLiteral("Software\\Quarvel 3.0\\3\\Main\\Position"));
}

TEST_F(PersistentPositionTest, FirstStartKeepsTheDesignAndClosingWritesTheFiveValues)
{
    auto window = MakeWindow();
    EXPECT_EQ(window->geometry(), QRect(50, 60, 300, 200));
    // Restoring must not create the key as a side effect.
    EXPECT_FALSE(KeyExists());
    window->show();
    window->setGeometry(70, 80, 320, 210);
    Position->Save();
    EXPECT_EQ(Read(QStringLiteral("Left")), 70);
    EXPECT_EQ(Read(QStringLiteral("Top")), 80);
    EXPECT_EQ(Read(QStringLiteral("Width")), 320);
    EXPECT_EQ(Read(QStringLiteral("Height")), 210);
    EXPECT_EQ(Read(QStringLiteral("State")), 0);

    // Saved once only.
    window->setGeometry(10, 10, 100, 100);
    Position->Save();
    EXPECT_EQ(Read(QStringLiteral("Left")), 70);

    // The new window is made and restored before the assignment destroys the old one. Position
    // already refers to the new component by then.
    window = MakeWindow();
    EXPECT_EQ(window->geometry(), QRect(70, 80, 320, 210));
}

TEST_F(PersistentPositionTest, AMaximisedWindowStoresItsNormalBoundsAndComesBackMaximised)
{
    auto window = MakeWindow();
    // Set before maximising, because these are the bounds that have to be saved: Left 40 and Width
    // 310, not the size of the screen.
    window->setGeometry(40, 30, 310, 220);
    window->show();
    window->showMaximized();
    ASSERT_TRUE(window->isMaximized());
    Position->Save();
    EXPECT_EQ(Read(QStringLiteral("State")), 2);
    EXPECT_EQ(Read(QStringLiteral("Left")), 40);
    EXPECT_EQ(Read(QStringLiteral("Width")), 310);

    window = MakeWindow();
    // The state is already set while the window is hidden, so it opens maximised. The bit is
    // tested alone, as other state flags may be set beside it.
    EXPECT_TRUE(window->windowState() & Qt::WindowMaximized);
    window->show();
    window->showNormal();
    EXPECT_EQ(window->geometry(), QRect(40, 30, 310, 220));
}

TEST_F(PersistentPositionTest, BoundsWithoutStateApplyAndTheStateStaysAsDesigned)
{
    Write(QStringLiteral("Left"), 11);
    Write(QStringLiteral("Top"), 22);
    Write(QStringLiteral("Width"), 333);
    Write(QStringLiteral("Height"), 244);
    auto window = MakeWindow();
    EXPECT_EQ(window->geometry(), QRect(11, 22, 333, 244));
    EXPECT_EQ(window->windowState(), Qt::WindowNoState);
}

TEST_F(PersistentPositionTest, AMissingValueEndsTheRestoreWhereItIs)
{
    // "Left" is read last: without it nothing is applied.
    Write(QStringLiteral("Top"), 22);
    Write(QStringLiteral("Width"), 333);
    Write(QStringLiteral("Height"), 244);
    // Present but without effect: the restore ends at the missing "Left", so the window isn't
    // maximised either.
    Write(QStringLiteral("State"), 2);
    auto window = MakeWindow();
    EXPECT_EQ(window->geometry(), QRect(50, 60, 300, 200));
    EXPECT_EQ(window->windowState(), Qt::WindowNoState);
}

TEST_F(PersistentPositionTest, APlaceOffEveryScreenComesBackOnScreen)
{
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // Measured from the real screen, so the place is off it whatever its size.
    Write(QStringLiteral("Left"), screen.right() + 2000);
    Write(QStringLiteral("Top"), screen.bottom() + 1500);
    Write(QStringLiteral("Width"), 300);
    Write(QStringLiteral("Height"), 200);
    auto window = MakeWindow();
    EXPECT_TRUE(screen.contains(window->geometry())) << window->geometry().x() << "," << window->geometry().y();
    // The window is only moved; 300 by 200 fits and must not be resized.
    EXPECT_EQ(window->size(), QSize(300, 200));
}

TEST(PersistentPositionOnScreen, Table)
{
    const QList<QRect> screens{QRect(0, 0, 1280, 1024), QRect(1280, 0, 1920, 1080)};
    struct Case
    {
        const char *Name;
        QRect Saved;
        QRect Expected;
    };
    // A place that still overlaps a screen is kept: {1200, 900, 400, 300} reaches 320 by 180
    // pixels into the second one. Otherwise it moves just far enough onto the nearest screen: a
    // top of 5000 becomes 1080 - 300 = 780, while the left of 2000 already fits. A window larger
    // than that screen is cut to its size, 1280 by 1024.
    const std::vector<Case> cases{
        {"on the first screen", {100, 100, 400, 300}, {100, 100, 400, 300}},
        {"on the second screen", {2000, 100, 400, 300}, {2000, 100, 400, 300}},
        {"mostly off but grabbable", {1200, 900, 400, 300}, {1200, 900, 400, 300}},
        {"left of every screen", {-3000, 100, 400, 300}, {0, 100, 400, 300}},
        {"below the second screen", {2000, 5000, 400, 300}, {2000, 780, 400, 300}},
        {"larger than the nearest screen", {-5000, -5000, 2000, 2000}, {0, 0, 1280, 1024}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(TPersistentPosition::OnScreen(c.Saved, screens), c.Expected) << c.Name;
    // With no screens there is nothing to move onto, so the place comes back unchanged.
    EXPECT_EQ(TPersistentPosition::OnScreen(QRect(-9000, 0, 10, 10), {}), QRect(-9000, 0, 10, 10));
}

TEST_F(PersistentPositionTest, WhenDisabledNothingIsReadOrWritten)
{
    Write(QStringLiteral("Left"), 11);
    Write(QStringLiteral("Top"), 22);
    Write(QStringLiteral("Width"), 333);
    Write(QStringLiteral("Height"), 244);
    // Disabled before its Restore runs, so the stored 11, 22, 333, 244 must not be applied.
    auto window = MakeWindow(false);
    EXPECT_EQ(window->geometry(), QRect(50, 60, 300, 200));
    window->setGeometry(70, 80, 320, 210);
    Position->Save();
    // Save left the key alone: it still holds 11 although the window now stands at 70.
    EXPECT_EQ(Read(QStringLiteral("Left")), 11);
}
