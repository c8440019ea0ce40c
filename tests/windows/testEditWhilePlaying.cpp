// SPDX-License-Identifier: GPL-3.0-or-later
// The editing commands of the main window bring playback in line with the
// edited song: Select All and Delete (through the track sheet or a view),
// Cut, and Erase All, made while a note of the current track sounds, release
// it at once. The player runs on a clock the test moves, its passes run by
// the test.
#include "appFixtures.h"

#include "engine/cmpMidiPlayer.h"
#include "engine/cmpTrackOutputs.h"
#include "platform/unitClipboard.h"

#include <QMdiArea>

#include <atomic>
#include <functional>

using namespace AppTest;

namespace {
std::atomic<int64_t> NowUs{1000000};
int64_t TestClock() { return NowUs.load(); }
} // namespace

using EditWhilePlayingTest = TClipboardMainFormTest;

TEST_F(EditWhilePlayingTest, EditCommandsReleaseTheNotesTheyRemove)
{
    struct TCase
    {
        const char *Name;
        std::function<void(TMainForm &)> Command;
    };
    const TCase cases[] = {
        {"Select All, Delete in the track sheet",
         [](TMainForm &form) {
             form.MdiArea()->setActiveSubWindow(Tracksheet);
             form.EditSelectAll->trigger();
             form.EditDelete->trigger();
         }},
        {"Select All, Cut in a view",
         [](TMainForm &form) {
             AutoSynchronize = false;
             auto *view = TQuarvelForm::Create<TRecordingForm>();
             form.AddChildWindow(view);
             form.MdiArea()->setActiveSubWindow(view);
             form.EditSelectAll->trigger();
             form.EditCut->trigger();
         }},
        {"Erase All",
         [this](TMainForm &form) {
             Answers.push_back(QMessageBox::Yes);
             form.TrackEraseAll->trigger();
         }},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        // 500,000 us per quarter at 180 ticks: the first note of "Piano"
        // (key 60, channel 1) sounds from 0 to 472 ms.
        TMainForm &form = Start({SongFile("song.mid", Format1Song({{"Piano", 5}}))});
        QCoreApplication::processEvents();
        ASSERT_FALSE(Tracksheet.isNull());
        TMidiPlayer &player = form.MidiPlayer();
        player.SetClock(&TestClock);
        player.SetTimerResolution(1000000); // the real timer never fires
        player.SetPlay(true);
        NowUs += 100000;
        player.TimerWork();
        const TMidiOutputPort *port = form.TrackOutputs().Items(1)->Port();
        ASSERT_EQ(port->NoteCounts(0, 60), 1);

        c.Command(form);
        EXPECT_EQ(port->NoteCounts(0, 60), 0) << "the note whose note-off was removed still sounds";
        EXPECT_TRUE(player.Play());
        player.Stop();
        player.SetClock(nullptr);
        Form.reset();
    }
}
