// SPDX-License-Identifier: GPL-3.0-or-later
// The transport keys after the menus have been used: keys come in through
// the main window's own window, as the desktop delivers them, and must run
// their commands (and nothing else) whenever no menu is open; keys typed
// into an open menu stay the menu's.
#include "appFixtures.h"

#include "engine/cmpMidiPlayer.h"
#include "platform/unitVirtualMidi.h"

#include <QMenu>
#include <QMenuBar>
#include <QToolButton>
#include <QWindow>

using namespace AppTest;

class TransportKeysTest : public TMainFormTest
{
protected:
    TMainForm &StartWithSong()
    {
        VirtualMidiService()->ClearAll();
        TMainForm &form = Start({SongFile("song.mid", Format1Song({{"Piano", 64}}))});
        QCoreApplication::processEvents();
        form.activateWindow();
        QApplication::setActiveWindow(&form);
        QCoreApplication::processEvents();
        return form;
    }

    // A key as the desktop delivers it: to the main window's window, which
    // hands it to whatever has the keyboard there (an open menu first).
    static void Key(TMainForm &form, Qt::Key key, Qt::KeyboardModifiers modifiers = {})
    {
        QTest::keyClick(form.windowHandle(), key, modifiers);
        QCoreApplication::processEvents();
    }

    // Opens a menu of the menu bar with the mouse.
    static QMenu *ClickMenu(TMainForm &form, QMenu *menu)
    {
        QMenuBar *bar = form.menuBar();
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(menu->menuAction()).center());
        QCoreApplication::processEvents();
        return menu;
    }

    static bool MenuOpen() { return QApplication::activePopupWidget() != nullptr; }
};

TEST_F(TransportKeysTest, KeysWorkAfterAMouseMenuIsLeftWithTheKeyboard)
{
    TMainForm &form = StartWithSong();
    form.MidiPlayer().SetPosition(900);
    ClickMenu(form, form.mnuSong);
    ASSERT_TRUE(MenuOpen());
    // Song, Go To..., Start.
    Key(form, Qt::Key_Down);
    Key(form, Qt::Key_Right);
    Key(form, Qt::Key_Return);
    ASSERT_FALSE(MenuOpen());
    EXPECT_EQ(form.PlayPosition(), 0);   // Go To Start ran

    Key(form, Qt::Key_P);
    EXPECT_EQ(form.MidiPlayer().State(), TMidiPlayer::psPlaying);
    EXPECT_TRUE(form.btnPlay->isChecked());
    Key(form, Qt::Key_F);
    EXPECT_EQ(form.MidiPlayer().State(), TMidiPlayer::psFastForwarding);
    Key(form, Qt::Key_S);
    EXPECT_EQ(form.MidiPlayer().State(), TMidiPlayer::psStopped);
    EXPECT_FALSE(MenuOpen());
}

TEST_F(TransportKeysTest, KeysDoNotDriveAMenuBarLeftWithTheKeyboard)
{
    struct TCase
    {
        const char *Name;
        std::function<void(TransportKeysTest &, TMainForm &)> UseMenu;
    };
    const TCase cases[] = {
        {"Alt+S, then Escape",
         [](TransportKeysTest &, TMainForm &form) {
             Key(form, Qt::Key_S, Qt::AltModifier);
             Key(form, Qt::Key_Escape);
         }},
        {"File opened with the mouse, then Escape",
         [](TransportKeysTest &, TMainForm &form) {
             ClickMenu(form, form.mnuFile);
             Key(form, Qt::Key_Escape);
         }},
        {"Alt+F, Right, Escape",
         [](TransportKeysTest &, TMainForm &form) {
             Key(form, Qt::Key_F, Qt::AltModifier);
             Key(form, Qt::Key_Right);
             Key(form, Qt::Key_Escape);
         }},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        TMainForm &form = StartWithSong();
        c.UseMenu(*this, form);
        ASSERT_FALSE(MenuOpen());

        Key(form, Qt::Key_P);
        EXPECT_EQ(form.MidiPlayer().State(), TMidiPlayer::psPlaying);
        EXPECT_FALSE(MenuOpen());
        Key(form, Qt::Key_S);
        EXPECT_EQ(form.MidiPlayer().State(), TMidiPlayer::psStopped);
        EXPECT_FALSE(MenuOpen()) << "S dropped down a menu";
        Key(form, Qt::Key_F);
        EXPECT_EQ(form.MidiPlayer().State(), TMidiPlayer::psFastForwarding);
        EXPECT_FALSE(MenuOpen()) << "F dropped down a menu";
        // Had F opened the File menu, P would now choose its Print item.
        Key(form, Qt::Key_P);
        EXPECT_EQ(form.MidiPlayer().State(), TMidiPlayer::psPlaying);
        Key(form, Qt::Key_R);
        EXPECT_EQ(form.MidiPlayer().State(), TMidiPlayer::psStopped);
        EXPECT_EQ(form.PlayPosition(), 0);
        EXPECT_EQ(PrintDialogs, 0);
        if (QWidget *popup = QApplication::activePopupWidget())
            popup->close();
        Form.reset();
    }
}

TEST_F(TransportKeysTest, KeysTypedIntoAnOpenMenuAreTheMenus)
{
    TMainForm &form = StartWithSong();
    ClickMenu(form, form.mnuFile);
    ASSERT_TRUE(MenuOpen());
    // P chooses the File menu's "&Print"; the player does not start.
    Key(form, Qt::Key_P);
    EXPECT_EQ(PrintDialogs, 1);
    EXPECT_EQ(form.MidiPlayer().State(), TMidiPlayer::psStopped);
    EXPECT_TRUE(form.btnStop->isChecked());
    EXPECT_FALSE(MenuOpen());
    // The menu is closed again: P plays.
    Key(form, Qt::Key_P);
    EXPECT_EQ(form.MidiPlayer().State(), TMidiPlayer::psPlaying);
    form.btnStop->click();
}
