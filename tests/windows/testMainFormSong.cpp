// SPDX-License-Identifier: GPL-3.0-or-later
// The song's lifecycle through the File commands: the save prompt and its
// answers, Save and Save As, a failed save, a failed open, the dialogs'
// settings and the close query of the window.
#include "appFixtures.h"

#include "windows/unitApplication.h"
#include "engine/cmpMidiPlayer.h"
#include "engine/cmpMidiInput.h"
#include "engine/cmpTrackOutputs.h"
#include "platform/unitVirtualMidi.h"
#include "controls/cmpPosDisplay.h"
#include "controls/cmpTimeDisplay.h"

#include <QDir>
#include <QFileDialog>
#include <QFile>
#include <QFileInfo>

#include <filesystem>
#include <QAbstractButton>
#include <QPushButton>
#include <QLabel>
#include <QTimer>
#include <QToolButton>

using namespace AppTest;

namespace {

// Gives the song a change that needs saving.
void Modify(TMainForm &form)
{
    // The track goes in after the last one, so a song of n tracks has n + 1 from here on: a
    // two-track file gives 3, a new untitled song gives 1. The tests below tell a saved file from
    // an unsaved one by that count.
    form.MidiData().AddTrack(form.MidiData().TrackCount());
    // A fatal assertion leaves just this helper; the calling test goes on, with the failure
    // recorded.
    ASSERT_TRUE(form.MidiData().IsModified());
}

// A song file made read-only: a save refuses to replace it on any machine,
// also for the superuser.
const std::string ReadOnlyName = "read-only.mid";

// setPermissions replaces the whole set of permission bits, so naming the two read flags alone
// takes the write permission away from everyone. The file can still be read, which the tests need
// to open it first.
void MakeReadOnly(const QString &path) { QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::ReadGroup); }

} // namespace

// Adds nothing to TMainFormTest; it gives the window tests here a suite name of their own.
class SongTest : public TMainFormTest
{
};

TEST_F(SongTest, ClosingAnUnmodifiedSongAsksNothing)
{
    TMainForm &form = Start({SongFile("song.mid", Format1Song({{"Piano", 2}}))});
    EXPECT_TRUE(form.CloseSong());
    EXPECT_TRUE(Messages.empty());
    EXPECT_FALSE(form.MidiData().Active());
    // Without a song the current track is 1, not 0, and the routing has gone along with the song.
    EXPECT_EQ(form.CurrentTrack(), 1);
    EXPECT_EQ(form.TrackOutputs().Count(), 0);
}

// Runs CloseSong on a changed song once for each way out of the prompt. Each case checks three
// things that have to agree: the returned value, whether the song is still open, and what the file
// on disk holds.
TEST_F(SongTest, SavePromptAnswers)
{
    struct TCase
    {
        const char *Name;
        QMessageBox::StandardButton Answer;
        // What CloseSong returns. It is also the opposite of whether the song is still open
        // afterwards.
        bool Result;
        // Whether the added track has reached the file. "No" closes the song without it, so this
        // can differ from Result.
        bool Saved;
    };
    const TCase cases[] = {
        {"Yes saves", QMessageBox::Yes, true, true},
        {"No discards", QMessageBox::No, true, false},
        {"Cancel keeps the song", QMessageBox::Cancel, false, false},
        {"closing the box keeps the song", QMessageBox::NoButton, false, false},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        // Written anew for each case: the Yes case leaves three tracks in prompt.mid, and the next
        // case has to begin with two.
        const QString path = SongFile("prompt.mid", Format1Song({{"Piano", 2}}));
        TMainForm &form = Start({path});
        Modify(form);
        const int tracks = form.MidiData().TrackCount();
        // Emptied so that the count of one below covers this case's prompt alone.
        Messages.clear();
        Answers = {c.Answer};

        EXPECT_EQ(form.CloseSong(), c.Result);
        ASSERT_EQ(Messages.size(), 1u);
        EXPECT_EQ(Messages[0].Text, QStringLiteral("Save changes to prompt.mid"));
        EXPECT_EQ(Messages[0].Icon, QMessageBox::Information);
        EXPECT_EQ(Messages[0].Buttons, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        EXPECT_EQ(form.MidiData().Active(), !c.Result);
        // A refused close must not drop the unsaved change either, so the added track is still
        // counted.
        if (!c.Result) {
            EXPECT_EQ(form.MidiData().TrackCount(), tracks);
        }
        // A second TMidiData loads the file from disk, so the check sees what was really written
        // and not the window's copy. With tracks at 3, the Yes case finds 3 in the file and the
        // others find 2.
        TMidiData reread;
        reread.SetFileName(path.toStdString());
        reread.SetActive(true);
        EXPECT_EQ(reread.TrackCount(), c.Saved ? tracks : tracks - 1);
        // Ends this case's window before the next one starts; the reference taken from Start must
        // not be used after this.
        Form.reset();
    }
}

// A Yes that cannot be carried out counts as a refusal: with no name chosen nothing is saved, so
// CloseSong returns false and the song stays open, still without a name.
TEST_F(SongTest, YesOnAnUntitledSongAsksForANameAndCancellingKeepsEverything)
{
    TMainForm &form = Start();
    Modify(form);
    Answers = {QMessageBox::Yes};
    // An empty optional stands for a file dialog that was cancelled.
    FileAnswers = {std::nullopt};

    EXPECT_FALSE(form.CloseSong());
    ASSERT_EQ(Messages.size(), 1u);
    EXPECT_EQ(Messages[0].Text, QStringLiteral("Save changes to <Untitled>"));
    ASSERT_EQ(FileDialogs.size(), 1u);
    EXPECT_EQ(FileDialogs[0].Title, QStringLiteral("Save Song As"));
    EXPECT_TRUE(FileDialogs[0].Save);
    EXPECT_TRUE(form.MidiData().Active());
    // The untitled song began with no tracks; the one counted here is the unsaved change.
    EXPECT_EQ(form.MidiData().TrackCount(), 1);
    EXPECT_EQ(form.MidiData().FileName(), "");
}

TEST_F(SongTest, YesOnAnUntitledSongSavesUnderTheChosenName)
{
    TMainForm &form = Start();
    Modify(form);
    const QString target = QString::fromStdString(Songs.File("new song.mid"));
    Answers = {QMessageBox::Yes};
    FileAnswers = {target};

    EXPECT_TRUE(form.CloseSong());
    EXPECT_TRUE(QFileInfo::exists(target));
    // The header chunk of a MIDI file takes 14 bytes (4 for its id, 4 for its length, 6 of data),
    // so a larger file has something after the header.
    EXPECT_EQ(ReadFile(target.toStdString()).size() > 14, true);
}

TEST_F(SongTest, CancellingThePromptOfNewSongOrExitKeepsTheProgramAsItWas)
{
    const QString path = SongFile("keep.mid", Format1Song({{"Piano", 2}}));
    TMainForm &form = Start({path});
    Modify(form);

    Answers = {QMessageBox::Cancel};
    form.FileNewSong->trigger();
    EXPECT_EQ(form.windowTitle(), QStringLiteral("keep.mid - Quarvel 3.0"));
    // The two tracks of the file and the one added by Modify: the change survives the cancelled
    // prompt.
    EXPECT_EQ(form.MidiData().TrackCount(), 3);

    Answers = {QMessageBox::Cancel};
    form.FileExit->trigger();
    EXPECT_TRUE(form.isVisible());

    Answers = {QMessageBox::No};
    form.close();
    EXPECT_FALSE(form.isVisible());
    // One prompt each for New Song, Exit and closing the window. The list is not emptied in
    // between, so it also shows that none of the three asked twice.
    EXPECT_EQ(Messages.size(), 3u);
}

TEST_F(SongTest, NewSongAfterNoMakesAnUntitledSong)
{
    TMainForm &form = Start({SongFile("old.mid", Format1Song({{"Piano", 2}}))});
    Modify(form);
    Answers = {QMessageBox::No};
    form.btnNew->click();
    EXPECT_EQ(form.windowTitle(), QStringLiteral("<Untitled> - Quarvel 3.0"));
    EXPECT_EQ(form.MidiData().TrackCount(), 0);
    // The panel reads Track 1 although the new song has no track at all, in line with the current
    // track of a closed song.
    EXPECT_EQ(form.TrackPanel->text(), QStringLiteral("Track 1"));
}

TEST_F(SongTest, SaveSongWritesTheFileAndSaveOnAnUntitledSongAsksForAName)
{
    const QString path = SongFile("saved.mid", Format1Song({{"Piano", 2}}));
    TMainForm &form = Start({path});
    Modify(form);
    // The song has a file name, so this save goes straight to that file and no dialog appears.
    form.FileSaveSong->trigger();
    EXPECT_TRUE(FileDialogs.empty());
    EXPECT_FALSE(form.MidiData().IsModified());
    TMidiData reread;
    reread.SetFileName(path.toStdString());
    reread.SetActive(true);
    EXPECT_EQ(reread.TrackCount(), 3);
    // Saving keeps the title.
    EXPECT_EQ(form.windowTitle(), QStringLiteral("saved.mid - Quarvel 3.0"));

    Answers = {QMessageBox::No};
    form.FileNewSong->trigger();
    // The answer has to be in place before the command is triggered, because the dialog is
    // answered while the trigger runs.
    FileAnswers = {std::nullopt};
    form.FileSaveSong->trigger();
    // The list still covers the whole test, so a count of one also confirms that the first save
    // showed no dialog.
    ASSERT_EQ(FileDialogs.size(), 1u);
    EXPECT_EQ(FileDialogs[0].Title, QStringLiteral("Save Song As"));
}

TEST_F(SongTest, TheSaveButtonAlwaysAsksForAName)
{
    const QString path = SongFile("named.mid", Format1Song({{"Piano", 2}}));
    TMainForm &form = Start({path});
    FileAnswers = {std::nullopt};
    // The button behaves as Save As: it asks even though the song has a name, where FileSaveSong
    // would write the file at once. The dialog starts from the song's present path.
    form.btnSave->click();
    ASSERT_EQ(FileDialogs.size(), 1u);
    EXPECT_EQ(FileDialogs[0].Title, QStringLiteral("Save Song As"));
    EXPECT_EQ(FileDialogs[0].FileName, path);
    EXPECT_EQ(FileDialogs[0].DefaultSuffix, QStringLiteral("mid"));
    EXPECT_EQ(FileDialogs[0].Filters, QStringList({"Midi Files (*.mid)", "All Files (*)"}));
}

TEST_F(SongTest, AFailedSaveKeepsTheOldFileAndSaysSo)
{
    const Bytes original = Format1Song({{"Piano", 2}});
    const QString path = SongFile(ReadOnlyName, original);
    MakeReadOnly(path);
    TMainForm &form = Start({path});
    // Makes sure that the read-only file did load, so that the failure below comes from the save
    // and not from the open.
    ASSERT_EQ(form.MidiData().TrackCount(), 2);
    Modify(form);

    Answers = {QMessageBox::Ok};
    EXPECT_FALSE(form.SaveSong());
    ASSERT_EQ(Messages.size(), 1u);
    // The message names the file that could not be written and the reason.
    EXPECT_EQ(Messages[0].Text, QStringLiteral("Unable to save file ") + QString::fromStdString(ReadOnlyName) +
                                    QStringLiteral(": Unable to create ") + path +
                                    QStringLiteral(": Permission denied"));
    EXPECT_EQ(Messages[0].Icon, QMessageBox::Critical);
    EXPECT_EQ(Messages[0].Buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    // Compared byte by byte: the failed save has neither cut the old file short nor replaced it.
    EXPECT_EQ(ReadFile(path.toStdString()), original);
    // The song still counts as changed, which is why the close below prompts again.
    EXPECT_TRUE(form.MidiData().IsModified());

    // A close that asked for the save does not go on.
    Answers = {QMessageBox::Yes, QMessageBox::Ok};
    // The first answer goes to the save prompt, the second to the error box of the save that
    // fails. CloseSong then returns false, and the three tracks stay in the window.
    EXPECT_FALSE(form.CloseSong());
    EXPECT_TRUE(form.MidiData().Active());
    EXPECT_EQ(form.MidiData().TrackCount(), 3);
}

// Opening tune.rmi names the song tune.MID; where that is another song's
// file, Save asks for a name instead of writing over it.
TEST_F(SongTest, SavingARenamedRiffSongOverAnotherFileAsksForAName)
{
    // A song of another format and content, so that writing the opened song over it would show in
    // the comparison of bytes below.
    const Bytes other = Format0Song("Other", 1);
    const QString mid = SongFile("tune.MID", other);
    const QString rmi = SongFile("tune.rmi", Riff(Format1Song({{"Piano", 2}})));
    TMainForm &form = Start({rmi});
    // The condition the whole test rests on: the song opened from tune.rmi already bears the name
    // of the other song's file.
    ASSERT_EQ(QString::fromStdString(form.MidiData().FileName()), mid);
    Modify(form);
    const QString chosen = QFileInfo(mid).absolutePath() + QStringLiteral("/chosen.mid");
    FileAnswers = {chosen};
    // The save counts as done because a name was chosen; a cancelled dialog would make it fail, as
    // with an untitled song.
    EXPECT_TRUE(form.SaveSong());
    ASSERT_EQ(FileDialogs.size(), 1u);
    EXPECT_EQ(FileDialogs[0].Title, QStringLiteral("Save Song As"));
    EXPECT_EQ(ReadFile(mid.toStdString()), other);
    EXPECT_FALSE(form.MidiData().IsModified());
    TMidiData reread;
    reread.SetFileName(chosen.toStdString());
    reread.SetActive(true);
    EXPECT_EQ(reread.TrackCount(), 3);

    // Where no such file exists, Save writes tune.MID without asking.
    QFile::remove(chosen);
    // Removes the other song's file, so that the name tune.MID is free when the RIFF song is
    // opened again.
    std::filesystem::remove(mid.toStdString());
    // No answer is lined up for a prompt here: the song was saved just before and closes without
    // asking.
    ASSERT_TRUE(form.CloseSong());
    form.OpenSong(rmi);
    Modify(form);
    EXPECT_TRUE(form.SaveSong());
    // Still the single dialog from the first save; the second one added none.
    EXPECT_EQ(FileDialogs.size(), 1u);
    EXPECT_TRUE(QFileInfo::exists(mid));
}

TEST_F(SongTest, OpenSongPresetsTheDialogAndOpensTheChosenFile)
{
    const QString first = SongFile("first.mid", Format1Song({{"Piano", 2}}));
    const QString second = SongFile("second.mid", Format0Song("Solo", 2));
    TMainForm &form = Start({first});
    FileAnswers = {second};
    form.btnOpen->click();

    ASSERT_EQ(FileDialogs.size(), 1u);
    EXPECT_EQ(FileDialogs[0].Title, QStringLiteral("Open Song"));
    EXPECT_FALSE(FileDialogs[0].Save);
    EXPECT_EQ(FileDialogs[0].FileName, first);
    // The folder is kept with a slash at its end, so the expected value needs one too.
    EXPECT_EQ(FileDialogs[0].Folder, QFileInfo(first).absolutePath() + QLatin1Char('/'));
    EXPECT_EQ(FileDialogs[0].Filters,
              QStringList({"Midi Files (*.mid)", "Riff Files (*.rmi *.riff)", "All Files (*)"}));
    EXPECT_EQ(form.windowTitle(), QStringLiteral("second.mid - Quarvel 3.0"));
    // A format 0 file holds a single track, so index 0 is the one that can be current.
    EXPECT_EQ(form.CurrentTrack(), 0);
}

TEST_F(SongTest, TheOpenDialogComesBeforeTheSavePrompt)
{
    const QString first = SongFile("first.mid", Format1Song({{"Piano", 2}}));
    const QString second = SongFile("second.mid", Format1Song({{"Bass", 2}}));
    TMainForm &form = Start({first});
    Modify(form);

    // Cancelling the dialog asks nothing.
    FileAnswers = {std::nullopt};
    form.FileOpenSong->trigger();
    // The song has unsaved changes, yet with no file chosen there is nothing to close it for, so
    // the prompt is not reached.
    EXPECT_TRUE(Messages.empty());

    // Cancelling the prompt after the dialog abandons the open.
    FileAnswers = {second};
    Answers = {QMessageBox::Cancel};
    form.FileOpenSong->trigger();
    EXPECT_EQ(Messages.size(), 1u);
    EXPECT_EQ(form.windowTitle(), QStringLiteral("first.mid - Quarvel 3.0"));
    EXPECT_EQ(form.MidiData().TrackCount(), 3);
}

// The new file is read before anything happens to the open song: one that
// fails to load leaves the song as it was, changes, routing and playback
// included, and asks nothing about saving it.
TEST_F(SongTest, AFailedOpenShowsTheLoadErrorAndKeepsTheOpenSongPlaying)
{
    const QString good = SongFile("good.mid", Format1Song({{"Piano", 40}}));
    const Bytes junk = Text("NOTMIDI at all");
    const QString bad = SongFile("bad.mid", junk);
    TMainForm &form = Start({good});
    Modify(form);
    // Remembered so that the routing can be compared after the failed open.
    const int outputs = form.TrackOutputs().Count();
    form.btnPlay->click();
    // Playback has to be running before the open; otherwise finding it running afterwards would
    // prove nothing.
    ASSERT_TRUE(form.MidiPlayer().Play());

    FileAnswers = {bad};
    Answers = {QMessageBox::Ok};
    form.FileOpenSong->trigger();
    ASSERT_EQ(Messages.size(), 1u);
    // The message names the file; no save prompt came first.
    EXPECT_EQ(Messages[0].Text, QStringLiteral("Unable to open ") + bad + QStringLiteral(": Invalid MIDI file ID"));
    // An open from the File menu fails with a Critical box and keeps the song. The same bad data
    // handed over by a later program start gives a Warning, and there the running song has been
    // closed.
    EXPECT_EQ(Messages[0].Icon, QMessageBox::Critical);
    EXPECT_TRUE(form.MidiPlayer().Play());
    EXPECT_EQ(form.MidiData().FileName(), good.toStdString());
    EXPECT_TRUE(form.MidiData().Active());
    EXPECT_TRUE(form.MidiData().IsModified());
    EXPECT_EQ(form.MidiData().TrackCount(), 3);
    EXPECT_EQ(form.TrackOutputs().Count(), outputs);
    EXPECT_EQ(form.windowTitle(), QStringLiteral("good.mid - Quarvel 3.0"));
    // The open dialog's folder moved to where the failed file is.
    EXPECT_EQ(form.MidiFilePath(), QFileInfo(bad).absolutePath() + QLatin1Char('/'));
    form.btnStop->click();
    EXPECT_EQ(ReadFile(bad.toStdString()), junk);
}

TEST_F(SongTest, AnOpenWhoseDeviceWillNotOpenOpensTheSongAndNamesTheDevice)
{
    const QString good = SongFile("good.mid", Format1Song({{"Piano", 2}}));
    const QString other = SongFile("other.mid", Format1Song({{"Bass", 2}}));
    TMainForm &form = Start({good});
    ShowHeldNotices();
    // The input's echo of the current track would keep device 0 open, and
    // the new routing would share it instead of opening it.
    form.MidiInput().SetEchoPort(TMidiInput::NoEcho);

    // The device refuses to open just while the command runs; the setting is taken back before the
    // checks, so that no later opening meets it.
    VirtualMidiService()->SetOutputFails(0, true);
    FileAnswers = {other};
    Answers = {QMessageBox::Ok};
    form.FileOpenSong->trigger();
    VirtualMidiService()->SetOutputFails(0, false);

    ASSERT_EQ(Messages.size(), 1u);
    // Just the start is compared, since the reason after the colon comes from elsewhere.
    EXPECT_TRUE(Messages[0].Text.startsWith(QStringLiteral("Unable to open port Virtual Out 1: ")))
        << Messages[0].Text.toStdString();
    EXPECT_TRUE(form.MidiData().Active());
    EXPECT_EQ(form.MidiData().FileName(), other.toStdString());
    EXPECT_EQ(form.windowTitle(), QStringLiteral("other.mid - Quarvel 3.0"));
    // A device that will not open does not stop the routing: it is active and has one entry for
    // each of the song's two tracks.
    EXPECT_TRUE(form.TrackOutputs().Active());
    EXPECT_EQ(form.TrackOutputs().Count(), 2);
}

// Moves to the end first, so that the displays have something to lose, then checks that New Song
// puts them back. The tempo follows from the default length of a quarter: 60000 ms / 600 ms = 100
// a minute.
TEST_F(SongTest, NewSongClearsThePreviousSongFromTheDisplays)
{
    TMainForm &form = Start({SongFile("old.mid", Format1Song({{"Piano", 32}}))});
    form.SongGoToEnd->trigger();
    // Both displays must have left their starting values, or the checks after New Song would pass
    // without any reset.
    ASSERT_NE(form.PosDisplay->BoxText(0), QStringLiteral("1"));
    ASSERT_NE(form.TimeDisplay->Time(), 0);
    form.FileNewSong->trigger();
    // The start of a song reads 1, 1, 0: the first two boxes count from one, the third from zero.
    EXPECT_EQ(form.PosDisplay->BoxText(0), QStringLiteral("1"));
    EXPECT_EQ(form.PosDisplay->BoxText(1), QStringLiteral("1"));
    EXPECT_EQ(form.PosDisplay->BoxText(2), QStringLiteral("0"));
    EXPECT_EQ(form.TimeDisplay->Time(), 0);
    // A song without a tempo plays at the player's default, 600 ms a quarter.
    EXPECT_EQ(form.TempoPanel->text(), QStringLiteral("Tempo 100"));
}

TEST_F(SongTest, SaveAsShowsTheNewNameAndAFailedSaveAsKeepsTheOldOne)
{
    TMainForm &form = Start({SongFile("first.mid", Format1Song({{"Piano", 2}}))});
    FileAnswers = {QString::fromStdString(Songs.File("second.mid"))};
    form.FileSaveSongAs->trigger();
    EXPECT_EQ(form.windowTitle(), QStringLiteral("second.mid - Quarvel 3.0"));
    EXPECT_EQ(form.MidiData().FileName(), Songs.File("second.mid"));

    // A name whose save cannot succeed: its folder does not exist.
    FileAnswers = {QString::fromStdString(Songs.File("no-such-folder/third.mid"))};
    Answers = {QMessageBox::Ok};
    form.FileSaveSongAs->trigger();
    ASSERT_EQ(Messages.size(), 1u);
    EXPECT_TRUE(Messages[0].Text.startsWith(QStringLiteral("Unable to save file ")));
    // Title and file name stay at second.mid, the last name under which a save succeeded.
    EXPECT_EQ(form.windowTitle(), QStringLiteral("second.mid - Quarvel 3.0"));
    EXPECT_EQ(form.MidiData().FileName(), Songs.File("second.mid"));
}

TEST_F(SongTest, PrintShowsThePrinterDialogAndNothingWhenCancelled)
{
    TMainForm &form = Start();
    form.FilePrint->trigger();
    form.btnPrint->click();
    // One dialog from the menu command and one from the button.
    EXPECT_EQ(PrintDialogs, 2);
    EXPECT_EQ(form.windowTitle(), QStringLiteral("<Untitled> - Quarvel 3.0"));
}

// The dialogs are built and inspected without being shown. With no parent given, the unique_ptr
// alone owns them.
TEST(DialogsTest, FileDialogsAreBuiltAsRequested)
{
    TFileDialogRequest open;
    open.Title = QStringLiteral("Open Song");
    open.DefaultSuffix = QStringLiteral("mid");
    open.Filters = {QStringLiteral("Midi Files (*.mid)"), QStringLiteral("Riff Files (*.rmi *.riff)"),
                    QStringLiteral("All Files (*)")};
    open.Folder = QDir::tempPath();
    std::unique_ptr<QFileDialog> dialog = CreateFileDialog(nullptr, open);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Open Song"));
    EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptOpen);
    EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFile);
    EXPECT_EQ(dialog->nameFilters(), open.Filters);
    EXPECT_EQ(dialog->defaultSuffix(), QStringLiteral("mid"));
    // Both sides are resolved to canonical paths, because the temporary folder may be reached
    // through a symbolic link.
    EXPECT_EQ(QDir(dialog->directory()).canonicalPath(), QDir(QDir::tempPath()).canonicalPath());

    TFileDialogRequest save;
    save.Title = QStringLiteral("Save Song As");
    save.Save = true;
    save.FileName = QDir::temp().filePath(QStringLiteral("x.mid"));
    dialog = CreateFileDialog(nullptr, save);
    EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
    // It asks before overwriting.
    EXPECT_FALSE(dialog->testOption(QFileDialog::DontConfirmOverwrite));
}

TEST(DialogsTest, MessageBoxesCarryTextButtonsAndDefault)
{
    std::unique_ptr<QMessageBox> box =
        CreateMessageBox(nullptr, {QMessageBox::Information, QStringLiteral("Save changes to x.mid"), {},
                                   QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::Yes});
    EXPECT_EQ(box->text(), QStringLiteral("Save changes to x.mid"));
    EXPECT_EQ(box->windowTitle(), QStringLiteral("Quarvel 3.0"));
    EXPECT_EQ(box->icon(), QMessageBox::Information);
    EXPECT_EQ(box->standardButtons(), QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    // defaultButton returns a QPushButton and button a QAbstractButton; the cast brings both
    // pointers to the same type for the comparison.
    EXPECT_EQ(static_cast<QAbstractButton *>(box->defaultButton()), box->button(QMessageBox::Yes));
}

// The real box, answered from the keyboard.
TEST(DialogsTest, EnterTakesTheDefaultButtonAndEscapeCancels)
{
    // The default is No, not the first button, so Return giving No shows that the request's own
    // default is used.
    const TMessageRequest request{QMessageBox::Information, QStringLiteral("Save changes to x.mid"), {},
                                  QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::No};
    struct TCase
    {
        Qt::Key Key;
        QMessageBox::StandardButton Expected;
    };
    for (const TCase &c : {TCase{Qt::Key_Escape, QMessageBox::Cancel}, TCase{Qt::Key_Return, QMessageBox::No}}) {
        QString shownText;
        // Queued before the box exists, because MessageDlg does not return until the box is
        // answered. The timer fires in the box's own event loop and presses the key there; the
        // locals it captures by reference are still alive then.
        QTimer::singleShot(0, [&] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box)
                return;
            shownText = box->text();
            QTest::keyClick(box, c.Key);
        });
        EXPECT_EQ(MessageDlg(nullptr, request), c.Expected);
        EXPECT_EQ(shownText, request.Text);
    }
}

TEST(ErrorDisplayTest, AnUncaughtErrorIsShownAndTheProgramCarriesOn)
{
    std::vector<TMessageRequest> shown;
    // The hook takes the place of the real box: it records each request and answers Ok, so nothing
    // waits for a user.
    SetMessageHook([&](const TMessageRequest &request) {
        shown.push_back(request);
        return QMessageBox::Ok;
    });
    // The exception has to end inside RunGuarded; if it came through, the test itself would fail
    // here.
    RunGuarded([] { throw EQuarvel("Unable to open port"); });
    // The return type is written out because a lambda that just throws would be deduced to return
    // void. DeliverGuarded gives false for a callback that throws, and otherwise the callback's
    // own result.
    const bool handled = DeliverGuarded([]() -> bool { throw EMidiData("Invalid MIDI file ID"); });
    const bool delivered = DeliverGuarded([] { return true; });
    // Taken away before the checks: the hook refers to the local list, and a failed ASSERT_EQ
    // would leave the test early with the hook still set.
    SetMessageHook({});

    EXPECT_FALSE(handled);
    EXPECT_TRUE(delivered);
    // One message for each of the two exceptions, in the order they were thrown; the delivery that
    // succeeded adds none.
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].Text, QStringLiteral("Unable to open port"));
    EXPECT_EQ(shown[0].Icon, QMessageBox::Critical);
    EXPECT_EQ(shown[0].Buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    EXPECT_EQ(shown[1].Text, QStringLiteral("Invalid MIDI file ID"));
}
