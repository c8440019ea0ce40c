// SPDX-License-Identifier: GPL-3.0-or-later
// Where windows open: the views inside the main window's window area and,
// maximised, filling it; the tool windows over that area and below the
// modal dialogs; the help window on the screen, over the main window.
#include "tests/windows/appFixtures.h"

#include "windows/PlaybackTempoForm.h"
#include "windows/fmController.h"
#include "windows/fmEventList.h"
#include "windows/fmHelp.h"
#include "windows/fmNoteEditor.h"
#include "windows/fmStepMode.h"
#include "windows/fmTakes.h"
#include "windows/fmTempoMap.h"

#include <QMdiArea>
#include <QMdiSubWindow>
#include <QScreen>

using namespace AppTest;

namespace {

class WindowPlacementTest : public TMainFormTest
{
protected:
    TMainForm &StartSong()
    {
        AutoSynchronize = false;
        TMainForm &form = Start({SongFile("song.mid", Format1Song({{"Piano", 8}}))});
        QCoreApplication::processEvents();
        form.SetCurrentTrack(1);
        return form;
    }

    // The window area's visible part, in the area's coordinates.
    QRect Area() const { return Form->MdiArea()->viewport()->rect(); }

    QMdiSubWindow *Open(QAction *command)
    {
        command->trigger();
        QCoreApplication::processEvents();
        return Form->MdiArea()->activeSubWindow();
    }
};

} // namespace

TEST_F(WindowPlacementTest, ViewsOpenInsideTheWindowArea)
{
    TMainForm &form = StartSong();
    form.resize(760, 560);
    QCoreApplication::processEvents();
    // The note editor and the maps are designed 1100 wide, wider than the area.
    ASSERT_LT(Area().width(), TNoteEditorForm::DesignClientWidth);
    for (QAction *command : {form.ViewNoteEditor, form.ViewTempoMap, form.ViewControllerMap, form.ViewEventList,
                             form.ViewNoteEditor}) {
        SCOPED_TRACE(command->text().toStdString());
        QMdiSubWindow *window = Open(command);
        ASSERT_NE(window, nullptr);
        EXPECT_TRUE(Area().contains(window->geometry())) << window->geometry().x() << "," << window->geometry().y()
                                                         << " " << window->width() << "x" << window->height();
    }
}

TEST_F(WindowPlacementTest, MaximisedViewsFillTheWindowArea)
{
    TMainForm &form = StartSong();
    form.resize(1000, 700);
    QCoreApplication::processEvents();
    for (QAction *command : {form.ViewTempoMap, form.ViewControllerMap, form.ViewNoteEditor, form.ViewEventList}) {
        SCOPED_TRACE(command->text().toStdString());
        QMdiSubWindow *window = Open(command);
        ASSERT_NE(window, nullptr);
        window->showMaximized();
        QCoreApplication::processEvents();
        EXPECT_EQ(window->geometry(), Area());
        // The window's own contents reach the area's edges too.
        QWidget *client = window->widget();
        EXPECT_EQ(client->mapTo(window, QPoint(client->width(), client->height())),
                  QPoint(Area().width(), Area().height()));
        window->showNormal();
    }
    // With a maximised view, every view opens maximised and fills the area.
    Open(form.ViewNoteEditor)->showMaximized();
    QCoreApplication::processEvents();
    for (QAction *command : {form.ViewEventList, form.ViewTempoMap, form.ViewControllerMap, form.ViewNoteEditor}) {
        SCOPED_TRACE(command->text().toStdString() + " among maximised ones");
        QMdiSubWindow *window = Open(command);
        ASSERT_NE(window, nullptr);
        EXPECT_TRUE(window->isMaximized());
        EXPECT_EQ(window->geometry(), Area());
    }
    // Growing the main window grows the maximised view with it.
    QMdiSubWindow *map = Open(form.ViewTempoMap);
    map->showMaximized();
    form.resize(1200, 800);
    QCoreApplication::processEvents();
    EXPECT_EQ(map->geometry(), Area());
}

TEST_F(WindowPlacementTest, ToolWindowsOpenOverTheWindowAreaAndBelowModalDialogs)
{
    TMainForm &form = StartSong();
    form.move(40, 30);
    QCoreApplication::processEvents();
    form.ViewTakes->trigger();
    QCoreApplication::processEvents();
    TTakesForm *takes = form.TakesWindow();
    ASSERT_NE(takes, nullptr);
    const QRect area(form.MdiArea()->mapToGlobal(QPoint(0, 0)), form.MdiArea()->size());
    EXPECT_GE(takes->frameGeometry().top(), area.top());
    EXPECT_TRUE(area.contains(takes->frameGeometry()));

    form.SongPlaybackTempo->trigger();
    form.TrackStepModeRecordClick();
    QCoreApplication::processEvents();
    ASSERT_NE(fmPlaybackTempo.data(), nullptr);
    ASSERT_NE(form.StepModeWindow(), nullptr);
    // They belong to the main window (the desktop keeps them above it) but
    // do not stay above every window, the modal dialogs among them.
    for (QWidget *tool : {static_cast<QWidget *>(takes), static_cast<QWidget *>(fmPlaybackTempo.data()),
                          static_cast<QWidget *>(form.StepModeWindow())}) {
        SCOPED_TRACE(tool->windowTitle().toStdString());
        EXPECT_EQ(tool->parentWidget(), &form);
        EXPECT_EQ(tool->windowType(), Qt::Tool);
        EXPECT_FALSE(tool->windowFlags() & Qt::WindowStaysOnTopHint);
    }
}

TEST_F(WindowPlacementTest, TheHelpWindowOpensOverTheMainWindowWithinTheScreen)
{
    TMainForm &form = StartSong();
    const QRect available = form.screen()->availableGeometry();
    // A main window low on the screen: the help window stays on it.
    form.setGeometry(available.x() + 60, available.y() + available.height() / 2, 500, available.height() / 2 - 40);
    QCoreApplication::processEvents();
    form.HelpContents->trigger();
    THelpForm *help = form.HelpForm();
    ASSERT_NE(help, nullptr);
    QCoreApplication::processEvents();
    // With its frame (guessed until the desktop has framed it).
    QRect frame = help->frameGeometry();
    if (frame == help->geometry())
        frame.setSize(frame.size() + QSize(16, 48));
    EXPECT_TRUE(available.contains(frame)) << frame.x() << "," << frame.y() << " " << frame.width() << "x"
                                           << frame.height();
    // Over the main window: the screen's bottom keeps it from centring on
    // it, but it still covers the main window's middle.
    EXPECT_TRUE(frame.contains(form.frameGeometry().center()))
        << "help " << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height() << ", main "
        << form.frameGeometry().x() << "," << form.frameGeometry().y() << " " << form.frameGeometry().width() << "x"
        << form.frameGeometry().height();
}
