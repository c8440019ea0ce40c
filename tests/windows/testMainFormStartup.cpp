// SPDX-License-Identifier: GPL-3.0-or-later
// Start-up of the main window: the song from the command line (or a new
// one), the title, the track panel, which track commands are enabled, the
// track sheet command that follows the start, the settings read and the
// devices' instruments.
#include "appFixtures.h"

#include "controls/cmpPosDisplay.h"
#include "engine/cmpInstrument.h"
#include "engine/cmpMidiOutput.h"
#include "engine/cmpMidiPlayer.h"
#include "engine/cmpTrackOutputs.h"
#include "model/unitSaveRecovery.h"
#include "platform/unitVirtualMidi.h"
#include "windows/fmMainForm.h"

#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QToolButton>
#include <QWindow>

#include <sys/stat.h>

using namespace AppTest;

namespace {

// Tests that prepare settings before a start and tests that look at them afterwards share these
// two paths, so both sides address the same key. The port subkeys are formed by appending to the
// first path.
const QString PropertiesKey = QStringLiteral("Software\\Vantrel\\Quarvel 3\\Properties");
const QString DirectoriesKey = QStringLiteral("Software\\Vantrel\\Quarvel 3\\Directories");

// The enabled state of the track-dependent items, in this order:
// track sheet, select, properties; then event list, note editor, tempo map,
// controller map, quantize, slide, erase all, kill.
std::vector<bool> TrackItemsEnabled(const TMainForm &form)
{
    std::vector<bool> enabled;
    // The position in this list gives the expected vectors below their meaning. An item that is
    // added, removed or moved here needs the same change in all three vectors, because they are
    // compared element by element.
    for (QAction *item : {form.ViewTrackSheet, form.TrackSelect, form.TrackProperties, form.ViewEventList,
                          form.ViewNoteEditor, form.ViewTempoMap, form.ViewControllerMap, form.TrackQuantize,
                          form.TrackSlide, form.TrackEraseAll, form.TrackKill})
        enabled.push_back(item->isEnabled());
    return enabled;
}

// A song without tracks leaves the first three items on and the eight others off, since those need
// an existing track to work on.
const std::vector<bool> SheetItemsOnly{true, true, true, false, false, false, false, false, false, false, false};
// The parentheses matter: they ask for eleven copies of true, while braces would make 11 and true
// two elements of a list.
const std::vector<bool> AllItems(11, true);
// The exact opposite of SheetItemsOnly, expected for a format 0 song: its one track can be edited,
// but the three track sheet items are off.
const std::vector<bool> TrackItemsWithoutSheet{false, false, false, true, true, true, true, true, true, true, true};

} // namespace

// Adds nothing to TMainFormTest; it only gives these tests a suite name of their own.
class StartupTest : public TMainFormTest
{
};

TEST_F(StartupTest, WithoutASongMakesAnUntitledSongAndOpensTheTrackSheetAfterwards)
{
    TMainForm &form = Start();
    // Counting can begin after Start because the command is still waiting in the event queue at
    // that point. It has to begin before processEvents, which delivers the command.
    CountTrackSheetCommands();

    EXPECT_EQ(form.windowTitle(), QStringLiteral("<Untitled> - Quarvel 3.0"));
    EXPECT_EQ(form.TrackPanel->text(), QStringLiteral("Track 1"));
    EXPECT_EQ(form.CurrentTrack(), 1);
    EXPECT_TRUE(form.MidiData().Active());
    // The untitled song counts as active although it holds no tracks, so the current track number
    // 1 does not promise that a track 1 exists.
    EXPECT_EQ(form.MidiData().TrackCount(), 0);
    EXPECT_EQ(TrackItemsEnabled(form), SheetItemsOnly);
    EXPECT_TRUE(Messages.empty());

    // The track sheet command was posted, not run during the start.
    EXPECT_EQ(TrackSheetCommands, 0);
    // Delivers the posted command. The exact count of one afterwards also rules out a second post.
    QCoreApplication::processEvents();
    EXPECT_EQ(TrackSheetCommands, 1);
    // The track sheet is open now and has put the check mark on the item.
    EXPECT_FALSE(Tracksheet.isNull());
    EXPECT_TRUE(form.ViewTrackSheet->isChecked());
}

TEST_F(StartupTest, Format1SongKeepsTrack1CurrentAndShowsItsName)
{
    const QString path = SongFile("two tracks.mid", Format1Song({{"Piano", 4}, {"Bass", 2}}));
    TMainForm &form = Start({path});
    CountTrackSheetCommands();

    EXPECT_EQ(form.windowTitle(), QStringLiteral("two tracks.mid - Quarvel 3.0"));
    EXPECT_EQ(form.TrackPanel->text(), QStringLiteral("Track 1 - Piano"));
    EXPECT_EQ(form.CurrentTrack(), 1);
    // Two named tracks give a count of three, because the count includes track 0, which comes
    // before them. That makes Piano track 1 and Bass track 2.
    EXPECT_EQ(form.MidiData().TrackCount(), 3);
    EXPECT_EQ(TrackItemsEnabled(form), AllItems);
    // The displays were brought up to date after the open.
    EXPECT_EQ(form.TempoPanel->text(), QStringLiteral("Tempo 120"));
    // The first two boxes count from 1 and the third from 0, so the start of a song reads 1, 1, 0.
    EXPECT_EQ(form.PosDisplay->BoxText(0), QStringLiteral("1"));
    EXPECT_EQ(form.PosDisplay->BoxText(1), QStringLiteral("1"));
    EXPECT_EQ(form.PosDisplay->BoxText(2), QStringLiteral("0"));
    // One output per track, all on the default device.
    EXPECT_EQ(form.TrackOutputs().Count(), 3);
    EXPECT_TRUE(Messages.empty());

    EXPECT_EQ(TrackSheetCommands, 0);
    QCoreApplication::processEvents();
    EXPECT_EQ(TrackSheetCommands, 1);
}

TEST_F(StartupTest, Format0SongMakesTrack0CurrentWithoutTrackSheet)
{
    const QString path = SongFile("single.mid", Format0Song("Solo", 3));
    TMainForm &form = Start({path});
    CountTrackSheetCommands();

    EXPECT_EQ(form.windowTitle(), QStringLiteral("single.mid - Quarvel 3.0"));
    // The only track of a format 0 song is number 0, so the usual start at track 1 would point at
    // nothing here.
    EXPECT_EQ(form.CurrentTrack(), 0);
    EXPECT_EQ(form.TrackPanel->text(), QStringLiteral("Track 0 - Solo"));
    EXPECT_EQ(TrackItemsEnabled(form), TrackItemsWithoutSheet);

    // The zero below means something only after the queue has been emptied; checked earlier, it
    // would also hold for a command that was posted but not yet run.
    QCoreApplication::processEvents();
    EXPECT_EQ(TrackSheetCommands, 0);
}

TEST_F(StartupTest, CommandLineSongThatFailsToLoadGivesAWarningThenAnUntitledSong)
{
    // Exists separates a file that is written with Content from a path that is merely named;
    // Content is not used when Exists is false.
    struct TCase
    {
        const char *Name;
        bool Exists;
        Bytes Content;
    };
    // Three different ways to fail: content without a MIDI header, no file at all, and a header
    // that stops after six bytes, which is the chunk name and two of the four length bytes.
    const TCase cases[] = {
        {"garbage.mid", true, Text("this is not a MIDI file")},
        {"missing.mid", false, {}},
        {"truncated.mid", true, Bytes{'M', 'T', 'h', 'd', 0, 0}},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        // SongFile writes the bytes and returns the path, while Songs.File only forms a path in
        // the test's folder, so the missing file stays missing.
        const QString path = c.Exists ? SongFile(c.Name, c.Content) : QString::fromStdString(Songs.File(c.Name));
        // Each pass sets its own answer and empties the list, so the size check below counts the
        // boxes of this case alone.
        Answers = {QMessageBox::Ok};
        Messages.clear();
        TMainForm &form = Start({path});
        // The box waits until the window is on the screen.
        EXPECT_TRUE(Messages.empty());
        ShowHeldNotices();

        // An assertion rather than an expectation, because the lines below index the first
        // message.
        ASSERT_EQ(Messages.size(), 1u);
        // The message names the file and says what is wrong with it.
        EXPECT_TRUE(Messages[0].Text.startsWith(QStringLiteral("Unable to open ") + path + QStringLiteral(": ")))
            << Messages[0].Text.toStdString();
        // The prefix check alone would accept a message that ends after the colon. Being longer
        // than the prefix shows that a reason follows.
        EXPECT_GT(Messages[0].Text.size(), (QStringLiteral("Unable to open ") + path + QStringLiteral(": ")).size());
        EXPECT_EQ(Messages[0].Icon, QMessageBox::Warning);
        EXPECT_EQ(Messages[0].Buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        EXPECT_EQ(form.windowTitle(), QStringLiteral("<Untitled> - Quarvel 3.0"));
        EXPECT_EQ(form.TrackPanel->text(), QStringLiteral("Track 1"));
        EXPECT_TRUE(form.MidiData().Active());
        // The path that failed must not stay behind as the file name of the untitled song.
        EXPECT_EQ(form.MidiData().FileName(), "");
        EXPECT_EQ(form.MidiData().TrackCount(), 0);
        // Takes the window down so that the next pass starts from nothing. The reference form must
        // not be used after this.
        Form.reset();
    }
}

TEST_F(StartupTest, SongWhoseDeviceWillNotOpenIsOpenedAndTheDeviceIsNamed)
{
    const QString path = SongFile("song.mid", Format1Song({{"Piano", 2}, {"Bass", 2}}));
    VirtualMidiService()->ClearAll();
    // The service counts outputs from 0 and the names count from 1, so output 0 is the device the
    // message calls Virtual Out 1. The failure has to be set before Start, which opens the song
    // together with its outputs.
    VirtualMidiService()->SetOutputFails(0, true);
    Answers = {QMessageBox::Ok};
    TMainForm &form = Start({path});
    ShowHeldNotices();

    // Told once, naming the device; the good file is not called broken.
    ASSERT_EQ(Messages.size(), 1u);
    EXPECT_TRUE(Messages[0].Text.startsWith(QStringLiteral("Unable to open port Virtual Out 1: ")))
        << Messages[0].Text.toStdString();
    EXPECT_EQ(Messages[0].Icon, QMessageBox::Warning);
    EXPECT_EQ(form.windowTitle(), QStringLiteral("song.mid - Quarvel 3.0"));
    EXPECT_EQ(form.MidiData().TrackCount(), 3);
    EXPECT_EQ(form.TrackPanel->text(), QStringLiteral("Track 1 - Piano"));
    // Every track stays routed to the device, silent.
    ASSERT_EQ(form.TrackOutputs().Count(), 3);
    // Track 0 is included. The port number stays 0 while the port itself is inactive, so the
    // routing is kept apart from whether the device opened.
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(form.TrackOutputs().Items(i)->PortId(), 0);
        EXPECT_FALSE(form.TrackOutputs().Items(i)->Port()->Active());
    }

    // Play, by button and by key, says the same instead of failing silently.
    Answers = {QMessageBox::Ok, QMessageBox::Ok};
    form.btnPlay->click();
    ASSERT_EQ(Messages.size(), 2u);
    EXPECT_TRUE(Messages[1].Text.startsWith(QStringLiteral("Unable to open port Virtual Out 1: ")));
    // The click must not leave Play looking pressed: Stop is down again and the player is still
    // stopped.
    EXPECT_TRUE(form.btnStop->isChecked());
    EXPECT_EQ(form.MidiPlayer().State(), TMidiPlayer::psStopped);
    form.activateWindow();
    // The key goes to the native window and not to a widget, so it takes Qt's usual route for key
    // input, shortcuts included.
    QTest::keyClick(form.windowHandle(), Qt::Key_P);
    ASSERT_EQ(Messages.size(), 3u);
    EXPECT_EQ(form.MidiPlayer().State(), TMidiPlayer::psStopped);
    Form.reset();

    // A later start with sound plays as before.
    VirtualMidiService()->SetOutputFails(0, false);
    Messages.clear();
    TMainForm &again = Start({path});
    ShowHeldNotices();
    EXPECT_TRUE(Messages.empty());
    again.btnPlay->click();
    EXPECT_EQ(again.MidiPlayer().State(), TMidiPlayer::psPlaying);
    // Stops the player again so that the test does not end in the middle of playback.
    again.btnStop->click();
}

TEST_F(StartupTest, ADamagedSettingsFileIsKeptAsideAndTheDefaultsAreUsed)
{
    const QString fileName = TReg::SettingsFileName();
    // The folder is made by hand because QFile does not create missing folders, and an ASSERT is
    // used because nothing below works without it.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(fileName).absolutePath()));
    // The value 30 is well formed and stands before the broken section header. The default of 64
    // expected below therefore shows that a damaged file is rejected as a whole and not used up to
    // the point of damage.
    const QByteArray damaged = "[Software]\nVantrel\\Quarvel%203\\Properties\\Drag%20Note%20Volume=30\n[broken\n";
    {
        // Written with QFile instead of TReg to get invalid content. The block closes the file,
        // which puts the bytes on disk before Start reads them.
        QFile file(fileName);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(damaged);
    }
    Answers = {QMessageBox::Ok};
    TMainForm &form = Start();
    ShowHeldNotices();

    ASSERT_EQ(Messages.size(), 1u);
    EXPECT_TRUE(Messages[0].Text.contains(fileName)) << Messages[0].Text.toStdString();
    EXPECT_TRUE(Messages[0].Text.contains(fileName + QStringLiteral(".bad")));
    // The keys look like registry paths, but the settings live in a file, and the message has to
    // speak of what the user can find.
    EXPECT_FALSE(Messages[0].Text.contains(QStringLiteral("registry")));
    EXPECT_EQ(form.DragNoteVolume(), 64);
    EXPECT_TRUE(InitialTracksheet);
    QFile kept(fileName + QStringLiteral(".bad"));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    // The copy has to match byte for byte, so nothing the user might still want to recover is
    // lost.
    EXPECT_EQ(kept.readAll(), damaged);

    // A later open writes a new settings file; the damaged one stays aside.
    const QString path = SongFile("song.mid", Format1Song({{"Piano", 2}}));
    // Supplies the path that the file dialog would return, so the menu command runs without a
    // person choosing a file.
    FileAnswers = {path};
    form.FileOpenSong->trigger();
    // Still the one message from the start: neither opening the song nor writing the new settings
    // file adds another.
    EXPECT_EQ(Messages.size(), 1u);
    EXPECT_EQ(form.windowTitle(), QStringLiteral("song.mid - Quarvel 3.0"));
    // The last argument false opens the key without creating it, so this works only if the open
    // has written the key.
    TReg directories(TRegRoot::CurrentUser, DirectoriesKey, false);
    // The default is an empty string, so a missing value shows up as a mismatch. The stored folder
    // ends in a slash.
    EXPECT_EQ(directories.ReadString(QStringLiteral("MIDI File Path"), QString()),
              QFileInfo(path).absolutePath() + QLatin1Char('/'));
}

TEST_F(StartupTest, ASettingsFileThatCannotBeReadIsNamedAndTheProgramStarts)
{
    // A folder where the file should be: it can be neither read nor written.
    ASSERT_TRUE(QDir().mkpath(TReg::SettingsFileName()));
    Answers = {QMessageBox::Ok};
    TMainForm &form = Start();
    ShowHeldNotices();

    ASSERT_EQ(Messages.size(), 1u);
    EXPECT_TRUE(Messages[0].Text.contains(TReg::SettingsFileName())) << Messages[0].Text.toStdString();
    EXPECT_FALSE(Messages[0].Text.contains(QStringLiteral("registry")));
    EXPECT_EQ(form.windowTitle(), QStringLiteral("<Untitled> - Quarvel 3.0"));
    // The start has to run to its end with a usable song, and not stop at the message.
    EXPECT_TRUE(form.MidiData().Active());
}

TEST_F(StartupTest, ReadsThePreferencesFromTheSettings)
{
    // Every value in this test differs from the default checked in
    // MissingSettingsGiveTheDefaultsAndTheKeysAreCreated, so a setting that was not read cannot
    // pass by chance. They are written before Start because the start reads them.
    WriteSetting(PropertiesKey, QStringLiteral("Show Hints"), 0);
    WriteSetting(PropertiesKey, QStringLiteral("Initial Tracksheet"), 0);
    WriteSetting(PropertiesKey, QStringLiteral("Auto Synchronize"), 0);
    WriteSetting(PropertiesKey, QStringLiteral("Drag Note Volume"), 30);
    WriteSetting(PropertiesKey, QStringLiteral("Boost Playback Priority"), 7);   // any non-zero is true
    {
        // The block ends the life of the key object before Start, so the write is finished by the
        // time the settings are read.
        TReg directories(TRegRoot::CurrentUser, DirectoriesKey, true);
        directories.WriteString(QStringLiteral("MIDI File Path"), QStringLiteral("/somewhere/songs/"));
    }
    TMainForm &form = Start();
    CountTrackSheetCommands();

    EXPECT_FALSE(form.ShowHint());
    EXPECT_FALSE(InitialTracksheet);
    EXPECT_FALSE(AutoSynchronize);
    EXPECT_EQ(form.DragNoteVolume(), 30);
    EXPECT_TRUE(form.MidiPlayer().BoostPriority());
    // The folder is taken as stored, slash included.
    EXPECT_EQ(form.MidiFilePath(), QStringLiteral("/somewhere/songs/"));
    // With Initial Tracksheet off nothing may be waiting in the queue, so the queue is run before
    // the count is checked.
    QCoreApplication::processEvents();
    EXPECT_EQ(TrackSheetCommands, 0);
}

TEST_F(StartupTest, MissingSettingsGiveTheDefaultsAndTheKeysAreCreated)
{
    TMainForm &form = Start();
    EXPECT_TRUE(form.ShowHint());
    EXPECT_TRUE(InitialTracksheet);
    EXPECT_TRUE(AutoSynchronize);
    EXPECT_EQ(form.DragNoteVolume(), 64);
    EXPECT_FALSE(form.MidiPlayer().BoostPriority());
    EXPECT_EQ(form.MidiFilePath(), QString());
    // The two port subkeys are covered as well, although no device has a setting yet.
    for (const QString &key : {PropertiesKey, DirectoriesKey, PropertiesKey + QStringLiteral("\\Output Ports"),
                               PropertiesKey + QStringLiteral("\\Input Ports")}) {
        SCOPED_TRACE(key.toStdString());
        // Opening with false throws when the key is absent, so a silent construction proves that
        // the start created it.
        EXPECT_NO_THROW(TReg(TRegRoot::CurrentUser, key, false));
    }
}

TEST_F(StartupTest, MidiFilePathIsWrittenWhenAnOpenStartsEvenIfItFails)
{
    const QString path = SongFile("broken.mid", Text("RIFX nonsense"));
    Answers = {QMessageBox::Ok};
    TMainForm &form = Start({path});

    // The expected value is built with the trailing slash, which belongs to the stored form of the
    // folder.
    const QString folder = QFileInfo(path).absolutePath() + QLatin1Char('/');
    EXPECT_EQ(form.MidiFilePath(), folder);
    // Reads the settings in addition to the window's own value, to show that the folder was saved
    // and not only remembered.
    TReg directories(TRegRoot::CurrentUser, DirectoriesKey, false);
    EXPECT_EQ(directories.ReadString(QStringLiteral("MIDI File Path"), QString()), folder);
}

TEST_F(StartupTest, EachOutputDeviceGetsTheGeneralMidiInstrumentBesideTheProgram)
{
    const QString path = SongFile("song.mid", Format1Song({{"Piano", 1}}));
    TMainForm &form = Start({path});

    // Built with Qt's path functions and then converted, because PortInstrumentFile is compared as
    // a standard string.
    const std::string expected =
        QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("General Midi.qvi")).toStdString();
    ASSERT_EQ(form.OutputPorts().size(), 4u);
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        // Indexes run from 0 to 3 and the names from 1 to 4, hence the added one.
        EXPECT_EQ(form.OutputPorts()[size_t(i)].PortName, "Virtual Out " + std::to_string(i + 1));
        EXPECT_EQ(form.PortInstrumentFile(i), expected);
        ASSERT_NE(form.PortInstrument(i), nullptr);
        // PortInstruments and the window must give the same object, not two separately loaded
        // copies of the instrument.
        EXPECT_EQ(PortInstruments(i), form.PortInstrument(i));
    }
    // Indexes just outside the four devices, 4 above and -1 below, give null and an empty name.
    EXPECT_EQ(form.PortInstrument(4), nullptr);
    EXPECT_EQ(form.PortInstrumentFile(-1), "");
    // Program 0, bank 0 of the piano track is named from the instrument.
    const TPatch *patch = form.FindPatch(0, 0, 0);
    ASSERT_NE(patch, nullptr);
    EXPECT_FALSE(patch->PatchName().empty());
    // The piano is track 1 because track 0 comes before it. Comparing with the patch shows where
    // the name came from, which a check for a non-empty name would not.
    EXPECT_EQ(form.MidiData().GetTrack(1)->PatchName, patch->PatchName());
}

TEST_F(StartupTest, AnInstrumentFileThatCannotBeReadLeavesTheDeviceWithoutInstrument)
{
    {
        // The value is named after the device and holds the path of its instrument file. Virtual
        // Out 2 is index 1 in the checks below.
        TReg outputs(TRegRoot::CurrentUser, PropertiesKey + QStringLiteral("\\Output Ports"), true);
        outputs.WriteString(QStringLiteral("Virtual Out 2"), QString::fromStdString(Songs.File("none.qvi")));
    }
    const QString path = SongFile("song.mid", Format1Song({{"Piano", 1}}));
    TMainForm &form = Start({path});

    EXPECT_EQ(form.PortInstrument(1), nullptr);
    EXPECT_EQ(PortInstruments(1), nullptr);
    // The chosen path is kept although the load failed, so the user's setting is not replaced by
    // the default file.
    EXPECT_EQ(form.PortInstrumentFile(1), Songs.File("none.qvi"));
    // One bad file must not cost the other devices their instruments.
    EXPECT_NE(form.PortInstrument(0), nullptr);
    EXPECT_TRUE(Messages.empty());
}

TEST_F(StartupTest, AnInstrumentFileThatIsANamedPipeDoesNotHoldUpStartUp)
{
    // Opening a pipe for reading would wait for a writer that never comes.
    const std::string pipe = Songs.File("pipe.qvi");
    // Mode 0600 lets the owner read the pipe, so an open would not be refused for lack of
    // permission but would really wait.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    {
        TReg outputs(TRegRoot::CurrentUser, PropertiesKey + QStringLiteral("\\Output Ports"), true);
        outputs.WriteString(QStringLiteral("Virtual Out 2"), QString::fromStdString(pipe));
    }
    TMainForm &form = Start();

    // Reaching this line is the main result, as a start that waits on the pipe would never return.
    EXPECT_EQ(form.PortInstrument(1), nullptr);
    EXPECT_EQ(PortInstruments(1), nullptr);
    EXPECT_EQ(form.PortInstrumentFile(1), pipe);
    EXPECT_NE(form.PortInstrument(0), nullptr);
    EXPECT_TRUE(Messages.empty());
}

TEST_F(StartupTest, MinimumWidthKeepsTheTransportAndTheDisplaysInView)
{
    TMainForm &form = Start();
    // The minimum is the left edge of the transport, its width, the width of the displays and 10
    // pixels more, so it follows the real panel sizes.
    EXPECT_EQ(form.minimumWidth(), form.pnlTransport->x() + form.pnlTransport->width() + form.pnlPosDisplay->width() + 10);
    // Asks for far less than the minimum; Qt limits a resize to the minimum size.
    form.resize(100, 400);
    EXPECT_GE(form.width(), form.minimumWidth());
    // The displays sit at the right edge, the transport buttons left of them.
    EXPECT_EQ(form.pnlPosDisplay->x() + form.pnlPosDisplay->width(), form.pnlButtonBar->width());
    // Edges may touch but not overlap, which is why equality is allowed.
    EXPECT_LE(form.pnlTransport->x() + form.pnlTransport->width(), form.pnlPosDisplay->x());
}

TEST_F(StartupTest, ButtonBarAndMenusCarryTheirCaptionsHintsAndShortcuts)
{
    TMainForm &form = Start();
    EXPECT_EQ(form.btnNew->toolTip(), QStringLiteral("Create a new song"));
    EXPECT_EQ(form.btnOpen->toolTip(), QStringLiteral("Open an existing song"));
    EXPECT_EQ(form.btnSave->toolTip(), QStringLiteral("Save the song"));
    EXPECT_EQ(form.btnPrint->toolTip(), QStringLiteral("Print the selected form"));
    // The letter in brackets tells the user the key for the button, so hint and key have to be
    // changed together.
    EXPECT_EQ(form.btnFfwd->toolTip(), QStringLiteral("Fast Forward (F)"));
    EXPECT_EQ(form.btnPlay->toolTip(), QStringLiteral("Play (P)"));
    EXPECT_EQ(form.btnStop->toolTip(), QStringLiteral("Stop (S)"));
    EXPECT_EQ(form.btnRewind->toolTip(), QStringLiteral("Rewind (R)"));
    EXPECT_EQ(form.btnRecord->toolTip(), QStringLiteral("Record (D)"));
    // A fresh window is stopped, and the buttons have to show it.
    EXPECT_TRUE(form.btnStop->isChecked());
    EXPECT_FALSE(form.btnPlay->isChecked());

    // An empty Shortcut stands for an item that must have no key at all; it equals the shortcut of
    // an action for which none was set.
    struct TItem
    {
        QAction *Action;
        const char *Caption;
        QKeySequence Shortcut;
    };
    // The ampersand marks the letter that picks the item from the keyboard. It is part of the
    // action's text, so the captions are compared with it.
    const TItem items[] = {
        {form.FileSaveSongAs, "Save Song &As", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S)},
        {form.FileProperties, "Proper&ties", {}},
        {form.EditCut, "Cu&t", QKeySequence(Qt::CTRL | Qt::Key_X)},
        {form.EditDelete, "&Delete", QKeySequence(Qt::CTRL | Qt::Key_Delete)},
        {form.ViewEventList, "&Event List", QKeySequence(Qt::SHIFT | Qt::Key_F11)},
        {form.ViewNoteEditor, "&Note Editor", QKeySequence(Qt::Key_F11)},
        {form.ViewTempoMap, "&Tempo Map", QKeySequence(Qt::Key_F12)},
        {form.ViewControllerMap, "&Controller Map", QKeySequence(Qt::SHIFT | Qt::Key_F12)},
        {form.TrackStepModeRecord, "Step Mode &Record", {}},
        {form.SongGoToPosition, "&Position", {}},
        {form.WindowMinimizeAll, "&Minimize All", {}},
        {form.HelpSearch, "&Search for Help On...", {}},
    };
    for (const TItem &item : items) {
        SCOPED_TRACE(item.Caption);
        EXPECT_EQ(item.Action->text(), QString::fromLatin1(item.Caption));
        EXPECT_EQ(item.Action->shortcut(), item.Shortcut);
    }
    // The menu bar lists its actions in display order, so the comparison below fixes the order of
    // the menus as well as their captions.
    const QList<QAction *> menus = form.menuBar()->actions();
    QStringList captions;
    for (QAction *menu : menus)
        captions << menu->text();
    EXPECT_EQ(captions, QStringList({"&File", "&Edit", "&View", "&Track", "&Song", "&Window", "&Help"}));
    EXPECT_EQ(form.mnuSongGoTo->title(), QStringLiteral("&Go To..."));
}

TEST_F(StartupTest, ALongTrackNameEndsInAnEllipsis)
{
    // W is among the widest letters, so 120 of them overflow the panel without the test depending
    // on a certain font.
    const std::string name(120, 'W');
    TMainForm &form = Start({SongFile("long.mid", Format1Song({{name, 1}, {"Bass", 1}}))});
    const QString full = QStringLiteral("Track 1 - ") + QString::fromStdString(name);
    const QString shown = form.TrackPanel->text();
    EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
    // Without its last character, the ellipsis, the shown text must be the beginning of the full
    // text: it is cut at the end and not changed elsewhere.
    EXPECT_TRUE(full.startsWith(shown.chopped(1)));
    // Measured with the label's own font against the area inside its frame, so the ellipsis itself
    // has to fit too.
    EXPECT_LE(form.TrackPanel->fontMetrics().horizontalAdvance(shown), form.TrackPanel->contentsRect().width());
    // The tool tip carries the whole text, as the panel no longer shows it.
    EXPECT_EQ(form.TrackPanel->toolTip(), full);
    // A short name is shown as it is.
    form.SetCurrentTrack(2);
    EXPECT_EQ(form.TrackPanel->text(), QStringLiteral("Track 2 - Bass"));
}

TEST_F(StartupTest, APressedTransportButtonLooksUnlikeAHoveredOne)
{
    TMainForm &form = Start();
    ASSERT_TRUE(form.btnStop->isChecked());
    // Play under the pointer, Stop down, Fast Forward neither.
    form.btnPlay->setAttribute(Qt::WA_UnderMouse, true);
    // Takes one pixel near the left edge, halfway down, as the colour of the button's face. All
    // three buttons are sampled at the same place, so the colours can be compared.
    const auto face = [](QToolButton *button) {
        const QImage image = button->grab().toImage();
        return QColor(image.pixel(4, image.height() / 2));
    };
    const QColor pressed = face(form.btnStop);
    const QColor hovered = face(form.btnPlay);
    const QColor plain = face(form.btnFfwd);
    // The pictures are already taken, so the flag can go before the checks and does not outlast
    // them.
    form.btnPlay->setAttribute(Qt::WA_UnderMouse, false);
    // Lightness runs from 0 to 255, so more than 40 is a difference of about a sixth of the range.
    // A mere change of hue would not pass.
    EXPECT_GT(std::abs(pressed.lightness() - hovered.lightness()), 40)
        << pressed.name().toStdString() << " " << hovered.name().toStdString();
    // Shows that the hover flag had an effect; otherwise the check above would only have compared
    // Stop with a plain button.
    EXPECT_NE(hovered, plain);
}

// A save written in place that was stopped part-way left a copy of the
// song as it was: the next start offers it back before it opens any song.
// Yes restores it (and the song then opens whole), No discards the copy.
// The song may hold a later save than the copy, so the default (Enter)
// keeps the song as it is.
TEST_F(StartupTest, ASongWhoseSaveWasStoppedIsOfferedBack)
{
    const Bytes whole = Format1Song({{"Piano", 2}, {"Bass", 1}});
    // Forty bytes reach past the 14-byte header chunk but not to the end of the song, like a write
    // that broke off.
    const Bytes damaged = Bytes(whole.begin(), whole.begin() + 40);
    const Bytes meant = Format1Song({{"Piano", 3}}); // what the stopped save was writing
    for (const QMessageBox::StandardButton answer : {QMessageBox::Yes, QMessageBox::No}) {
        SCOPED_TRACE(answer == QMessageBox::Yes ? "Yes" : "No");
        // Written again in each pass, because the Yes pass has put the whole song back in its
        // place.
        const QString song = SongFile("song.mid", damaged);
        {
            // A save of song.mid that never finished.
            TRecoveryCopy copy(song.toStdString(), whole, meant);
        }
        // The copy object went out of scope without the save being finished, which leaves its file
        // behind. Exactly one is found, so the other pass left nothing over.
        ASSERT_EQ(FindInterruptedSaves().size(), 1u);
        Messages.clear();
        // Answers are used in the order of the boxes: first the question about the copy, then,
        // after No, the warning about the damaged song.
        Answers = {answer};
        if (answer == QMessageBox::No)
            Answers.push_back(QMessageBox::Ok); // the damaged song does not open
        TMainForm &form = Start({song});
        // The question is already there before ShowHeldNotices. It cannot wait for the window like
        // the warnings do, because its answer decides what the start will open.
        ASSERT_GE(Messages.size(), 1u);
        EXPECT_EQ(Messages[0].Icon, QMessageBox::Question);
        EXPECT_TRUE(Messages[0].Text.contains(song)) << Messages[0].Text.toStdString();
        EXPECT_EQ(Messages[0].Buttons, QMessageBox::StandardButtons(QMessageBox::Yes | QMessageBox::No));
        EXPECT_EQ(Messages[0].DefaultButton, QMessageBox::No);
        // Either answer uses up the copy, so the user is not asked again at the next start.
        EXPECT_TRUE(FindInterruptedSaves().empty());
        if (answer == QMessageBox::Yes) {
            EXPECT_EQ(ReadFile(song.toStdString()), whole);
            // Three tracks are track 0, Piano and Bass. The content the stopped save was writing
            // has one named track fewer, so the count also tells the two apart.
            EXPECT_EQ(form.MidiData().TrackCount(), 3);
            EXPECT_EQ(form.windowTitle(), QStringLiteral("song.mid - Quarvel 3.0"));
        } else {
            EXPECT_EQ(ReadFile(song.toStdString()), damaged);
        }
        // After No this shows the held warning and uses the second answer before the window goes.
        ShowHeldNotices();
        Form.reset();
    }
}
