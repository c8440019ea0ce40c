// SPDX-License-Identifier: GPL-3.0-or-later
// Edit, Undelete and Redo in the main window: Ctrl+Z takes back a Kill, the
// items name the step they would take back or make again, and the song is
// unmodified again once the history stands where it was opened.
#include "appFixtures.h"

#include "engine/cmpSongSession.h"
#include "engine/cmpTrackOutputs.h"
#include "model/cmpMidiData.h"
#include "windows/fmTracksheet.h"

#include <QAction>
#include <QLabel>
#include <QTest>

using namespace AppTest;

class UndoTest : public TClipboardMainFormTest
{
};

TEST_F(UndoTest, CtrlZAfterAKillBringsTheTrackBackAndTheItemsNameTheStep)
{
    TMainForm &form = Start({SongFile("three.mid", Cat({Header(1, 3, 180), ControlTrack(), NoteTrack("Piano", 5),
                                                        NoteTrack("Bass", 3)}))});
    QCoreApplication::processEvents();
    TMidiData &song = form.MidiData();
    EXPECT_FALSE(form.EditUndelete->isEnabled());
    EXPECT_FALSE(form.EditRedo->isEnabled());
    EXPECT_EQ(form.EditUndelete->text(), "&Undelete");
    EXPECT_EQ(form.EditRedo->text(), "&Redo");

    form.SetCurrentTrack(1);
    Answers.push_back(QMessageBox::Yes);
    form.TrackKill->trigger();
    ASSERT_EQ(song.GetTrack(1)->GetName(), "");
    ASSERT_TRUE(song.IsModified());
    EXPECT_TRUE(form.EditUndelete->isEnabled());
    EXPECT_EQ(form.EditUndelete->statusTip(), "Undo Kill Track 1");
    EXPECT_EQ(form.EditUndelete->toolTip(), "Undo Kill Track 1");

    form.activateWindow();
    QTest::keyClick(form.windowHandle(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EVENTUALLY_EQ(QString::fromStdString(song.GetTrack(1)->GetName()), QStringLiteral("Piano"));
    EXPECT_FALSE(song.IsModified()) << "back where the song was opened";
    EXPECT_EQ(form.TrackOutputs().Items(1)->Track(), song.GetTrack(1)) << "the track plays again";
    EXPECT_EQ(form.TrackPanel->text(), "Track 1 - Piano");
    auto *sheet = qobject_cast<TTracksheetForm *>(Tracksheet.data());
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->CellText(1, 0), "Piano");
    EXPECT_FALSE(form.EditUndelete->isEnabled());
    EXPECT_TRUE(form.EditRedo->isEnabled());
    EXPECT_EQ(form.EditRedo->statusTip(), "Redo Kill Track 1");
    EXPECT_EQ(form.EditRedo->toolTip(), "Redo Kill Track 1");

    // Both redo keys make the step again.
    for (const QKeySequence &keys : {QKeySequence(Qt::CTRL | Qt::Key_Y), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z)}) {
        SCOPED_TRACE(keys.toString().toStdString());
        QTest::keySequence(form.windowHandle(), keys);
        EXPECT_EVENTUALLY_EQ(QString::fromStdString(song.GetTrack(1)->GetName()), QString());
        EXPECT_TRUE(song.IsModified());
        EXPECT_EQ(form.EditUndelete->statusTip(), "Undo Kill Track 1");
        form.EditUndelete->trigger();
        EXPECT_EVENTUALLY_EQ(QString::fromStdString(song.GetTrack(1)->GetName()), QStringLiteral("Piano"));
    }
    EXPECT_EQ(Messages.size(), 1u) << "no box but the kill's question";
}

// Redo of a Kill gives back the track sheet's row and the routing the Kill
// left: the emptied track named by its patch, on the killed track's device,
// muted as it was.
TEST_F(UndoTest, RedoOfAKillGivesBackWhatTheKillLeftRoutingIncluded)
{
    TMainForm &form = Start({SongFile("three.mid", Cat({Header(1, 3, 180), ControlTrack(), NoteTrack("Piano", 5),
                                                        NoteTrack("Bass", 3)}))});
    QCoreApplication::processEvents();
    auto *sheet = qobject_cast<TTracksheetForm *>(Tracksheet.data());
    ASSERT_NE(sheet, nullptr);
    ASSERT_EQ(form.Session().SetTrackProperties(1, "Piano", 0, 0, 2), nullptr);
    form.Session().SetTrackMuted(1, true);
    ASSERT_EQ(sheet->CellText(7, 0), "Mute");
    form.RefreshPatchNames();

    // The row and the routing of track 1, as the window shows and plays it.
    const auto shown = [&] {
        QStringList row;
        for (int column = 1; column <= 7; ++column)
            row << sheet->CellText(column, 0);
        const TTrackOutput *output = form.TrackOutputs().Items(1);
        row << (output && output->Track() == form.MidiData().GetTrack(1)
                    ? QStringLiteral("device %1%2").arg(output->PortId()).arg(output->Muted() ? " muted" : "")
                    : QStringLiteral("no output"));
        return row.join(QLatin1Char('|')).toStdString();
    };
    const std::string beforeKill = shown();
    form.SetCurrentTrack(1);
    Answers.push_back(QMessageBox::Yes);
    form.TrackKill->trigger();
    const std::string killed = shown();
    ASSERT_NE(killed, beforeKill);

    form.activateWindow();
    QTest::keyClick(form.windowHandle(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EVENTUALLY_EQ(QString::fromStdString(form.MidiData().GetTrack(1)->GetName()), QStringLiteral("Piano"));
    EXPECT_EQ(shown(), beforeKill) << "undo gives back the track as it was killed";
    QTest::keyClick(form.windowHandle(), Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EVENTUALLY_EQ(QString::fromStdString(form.MidiData().GetTrack(1)->GetName()), QString());
    EXPECT_EQ(shown(), killed);
}
