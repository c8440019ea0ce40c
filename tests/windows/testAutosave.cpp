// SPDX-License-Identifier: GPL-3.0-or-later
// Autosave in the main window: the "Autosave Interval" preference, the
// recovery file written while the song has unsaved changes and removed by a
// save or a close, and the recovery files of an earlier run offered at the
// start.
#include "tests/windows/appFixtures.h"
#include "tests/windows/modalDialogs.h"
#include "tests/windows/programRuns.h"

#include "model/unitAutosave.h"
#include "windows/fmProgramProperties.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLabel>
#include <QLocale>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <csignal>
#include <sys/types.h>

using namespace AppTest;

namespace {

const QString PropertiesKey = QStringLiteral("Software\\Vantrel\\Quarvel 3\\Properties");

int32_t Setting(const QString &name)
{
    TReg reg(TRegRoot::CurrentUser, PropertiesKey, true);
    return reg.ReadInteger(name, -1);
}

Bytes SongBytes(TMidiData &song)
{
    TMemoryStream stream;
    song.SaveToStream(stream);
    return stream.Bytes();
}

// A controller in track 1, as an edit of the song leaves it.
void Edit(TMainForm &form, int value)
{
    form.MidiData().GetTrack(1)->InsertEvent(90, TEventData(0xB1, 7, uint8_t(value)), 0);
    form.MidiData().GetTrack(1)->Modified = true;
}

QString Prompt(const std::string &song, int64_t savedAt)
{
    return QStringLiteral("Quarvel was not closed properly. Recover the unsaved changes to %1 from %2?")
        .arg(QString::fromStdString(song),
             QLocale().toString(QDateTime::fromSecsSinceEpoch(savedAt), QLocale::ShortFormat));
}

class AutosaveTest : public TMainFormTest
{
protected:
    std::vector<std::string> RecoveryFiles() const
    {
        std::vector<std::string> files;
        for (const QString &name : QDir(qEnvironmentVariable("XDG_STATE_HOME") + QStringLiteral("/quarvel"))
                                       .entryList({QStringLiteral("autosave-??????")}, QDir::Files))
            files.push_back(name.toStdString());
        return files;
    }
};

} // namespace

TEST_F(AutosaveTest, TheIntervalIsAPreferenceStoredBesideTheOthers)
{
    TMainForm &form = Start();
    EXPECT_EQ(form.AutosaveInterval(), 60);
    EXPECT_TRUE(form.AutosaveTimer->isActive());
    EXPECT_EQ(form.AutosaveTimer->interval(), 60000);

    // Typed into Properties, Preferences.
    for (const auto &[typed, seconds] : std::vector<std::pair<QString, int>>{{"5", 5}, {"0", 0}}) {
        TProgramProperties dialog(form);
        dialog.show();
        EXPECT_EQ(dialog.edAutosaveInterval->value(), form.AutosaveInterval());
        dialog.edAutosaveInterval->setFocus();
        dialog.edAutosaveInterval->selectAll();
        QTest::keyClicks(dialog.edAutosaveInterval, typed);
        QTest::mouseClick(dialog.btnOk, Qt::LeftButton);
        ASSERT_EQ(dialog.result(), QDialog::Accepted);
        dialog.Apply();
        EXPECT_EQ(Setting(QStringLiteral("Autosave Interval")), seconds);
        EXPECT_EQ(form.AutosaveInterval(), seconds);
        EXPECT_EQ(form.AutosaveTimer->isActive(), seconds > 0);
        if (seconds > 0)
            EXPECT_EQ(form.AutosaveTimer->interval(), seconds * 1000);
    }
    // Shown as off.
    TProgramProperties shown(form);
    EXPECT_EQ(shown.edAutosaveInterval->text(), QStringLiteral("Off"));

    // The next start reads it.
    Form.reset();
    WriteSetting(PropertiesKey, QStringLiteral("Autosave Interval"), 7);
    TMainForm &again = Start();
    EXPECT_EQ(again.AutosaveInterval(), 7);
    EXPECT_EQ(again.AutosaveTimer->interval(), 7000);
}

TEST_F(AutosaveTest, UnsavedChangesGoToTheRecoveryFileUntilTheSongIsSavedOrClosed)
{
    const Bytes original = Format1Song({{"Piano", 2}});
    const QString song = SongFile("song.mid", original);
    WriteSetting(PropertiesKey, QStringLiteral("Autosave Interval"), 1);
    TMainForm &form = Start({song});
    const auto written = [&] { return !RecoveryFiles().empty(); };

    // An unchanged song has no recovery file.
    form.AutosaveTimerTimer();
    form.Autosave().Wait();
    EXPECT_TRUE(RecoveryFiles().empty());

    Edit(form, 1);
    ASSERT_TRUE(WaitFor(written));
    form.Autosave().Wait();
    EXPECT_EQ(ReadFile(song.toStdString()), original);
    form.SaveSong();
    EXPECT_NE(ReadFile(song.toStdString()), original);
    EXPECT_TRUE(RecoveryFiles().empty());

    // Closed without saving: the changes were given up.
    Edit(form, 2);
    ASSERT_TRUE(WaitFor(written));
    Answers = {QMessageBox::No};
    ASSERT_TRUE(form.CloseSong());
    EXPECT_TRUE(RecoveryFiles().empty());
    Form.reset();
    EXPECT_TRUE(QDir(qEnvironmentVariable("XDG_STATE_HOME") + QStringLiteral("/quarvel")).isEmpty());
}

TEST_F(AutosaveTest, TheStartOffersEachRecoveryFileAndYesOpensTheSongUnderItsOwnName)
{
    const Bytes original = Format1Song({{"Piano", 2}});
    const std::string song = SongFile("song.mid", original).toStdString();
    Bytes edited;
    {
        // Two songs of a program that ended without closing them.
        TMidiData titled, untitled;
        titled.SetFileName(song);
        titled.SetActive(true);
        titled.GetTrack(1)->InsertEvent(90, TEventData(0xB0, 7, 33), 0);
        edited = SongBytes(titled);
        untitled.New();
        untitled.AddTrack(0);
        TAutosave first, second;
        first.WriteNow(titled);
        second.WriteNow(untitled);
    }
    std::vector<QString> expected;
    for (const TRecoveryFile &file : FindRecoveryFiles())
        expected.push_back(Prompt(file.SongPath().empty() ? "<Untitled>" : file.SongPath(), file.SavedAt()));
    ASSERT_EQ(expected.size(), 2u);

    // Yes for the song, No for the untitled one.
    SetMessageHook([this](const TMessageRequest &request) {
        Messages.push_back(request);
        return request.Text.contains(QStringLiteral("<Untitled>")) ? QMessageBox::No : QMessageBox::Yes;
    });
    TMainForm &form = Start();
    ASSERT_EQ(Messages.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(Messages[i].Text, expected[i]);
        EXPECT_EQ(Messages[i].Icon, QMessageBox::Question);
        EXPECT_EQ(Messages[i].Buttons, QMessageBox::StandardButtons(QMessageBox::Yes | QMessageBox::No));
    }
    EXPECT_EQ(form.MidiData().FileName(), song);
    EXPECT_TRUE(form.MidiData().IsModified());
    EXPECT_EQ(form.windowTitle(), QStringLiteral("song.mid - Quarvel 3.0"));
    EXPECT_EQ(SongBytes(form.MidiData()), edited);
    // The song's own file is untouched until it is saved; the recovery file
    // of the untitled song is gone, that of the song is this window's now.
    EXPECT_EQ(ReadFile(song), original);
    EXPECT_EQ(RecoveryFiles().size(), 1u);
    EXPECT_TRUE(FindRecoveryFiles().empty());

    ASSERT_TRUE(form.SaveSong());
    EXPECT_EQ(ReadFile(song), edited);
    EXPECT_TRUE(RecoveryFiles().empty());
    EXPECT_FALSE(form.MidiData().IsModified());
}

// Opening tune.rmi names the song tune.MID; where that is another song's
// file, Save asks for a name. Recovered after a crash, the song still asks
// instead of writing over the other song.
TEST_F(AutosaveTest, ARecoveredRiffSongAsksForANameBeforeReplacingAnotherFile)
{
    const Bytes other = Format0Song("Other", 1);
    const QString mid = SongFile("tune.MID", other);
    const QString rmi = SongFile("tune.rmi", Riff(Format1Song({{"Piano", 2}})));
    {
        TMidiData song;
        song.SetFileName(rmi.toStdString());
        song.SetActive(true);
        song.GetTrack(1)->InsertEvent(90, TEventData(0xB0, 7, 33), 0);
        ASSERT_EQ(song.FileName(), mid.toStdString());
        TAutosave crashed;
        crashed.WriteNow(song);
    }
    Answers = {QMessageBox::Yes};
    TMainForm &form = Start();
    ASSERT_EQ(Messages.size(), 1u);
    ASSERT_EQ(form.MidiData().FileName(), mid.toStdString());
    ASSERT_TRUE(form.MidiData().IsModified());

    const QString chosen = QFileInfo(mid).absolutePath() + QStringLiteral("/chosen.mid");
    FileAnswers = {chosen};
    form.activateWindow();
    QTest::keyClick(form.windowHandle(), Qt::Key_S, Qt::ControlModifier);
    EXPECT_EVENTUALLY_EQ(FileDialogs.size(), size_t(1));
    EXPECT_EQ(FileDialogs[0].Title, QStringLiteral("Save Song As"));
    EXPECT_EVENTUALLY(!form.MidiData().IsModified());
    EXPECT_EQ(ReadFile(mid.toStdString()), other);
    EXPECT_EQ(form.MidiData().FileName(), chosen.toStdString());
    EXPECT_TRUE(RecoveryFiles().empty());
}

// "quarvel songs/r1.mid" started in one folder and recovered in another:
// the recovered song is saved to the file it came from, never to a file of
// the same relative name under the new folder; a song whose folder has gone
// asks for a name.
TEST_F(AutosaveTest, ARecoveredSongIsSavedToItsOwnFileWhereverTheProgramStarts)
{
    const Bytes original = Format1Song({{"Piano", 2}});
    const Bytes unrelated = Format0Song("Other", 1);
    for (const char *folder : {"first/songs", "second/songs", "gone"})
        QDir().mkpath(QString::fromStdString(Songs.File(folder)));
    const std::string song = SongFile("first/songs/r1.mid", original).toStdString();
    const std::string other = SongFile("second/songs/r1.mid", unrelated).toStdString();
    const std::string lost = SongFile("gone/r2.mid", original).toStdString();
    const QString startFolder = QDir::currentPath();
    Bytes edited;
    {
        ASSERT_TRUE(QDir::setCurrent(QString::fromStdString(Songs.File("first"))));
        TMidiData typed;
        typed.SetFileName("songs/r1.mid");
        typed.SetActive(true);
        typed.GetTrack(1)->InsertEvent(90, TEventData(0xB0, 7, 33), 0);
        edited = SongBytes(typed);
        TAutosave crashed;
        crashed.WriteNow(typed);
    }
    ASSERT_TRUE(QDir::setCurrent(QString::fromStdString(Songs.File("second"))));
    Answers = {QMessageBox::Yes};
    TMainForm &form = Start();
    ASSERT_EQ(Messages.size(), 1u);
    EXPECT_TRUE(Messages[0].Text.contains(QString::fromStdString(song))) << Messages[0].Text.toStdString();
    const bool saved = form.SaveSong();
    ASSERT_TRUE(QDir::setCurrent(startFolder));
    ASSERT_TRUE(saved);
    EXPECT_EQ(ReadFile(song), edited);
    EXPECT_EQ(ReadFile(other), unrelated);
    Form.reset();

    // The folder of the song is gone by the next start.
    {
        TMidiData moved;
        moved.SetFileName(lost);
        moved.SetActive(true);
        moved.GetTrack(1)->InsertEvent(90, TEventData(0xB0, 7, 33), 0);
        TAutosave crashed;
        crashed.WriteNow(moved);
    }
    QDir(QString::fromStdString(Songs.File("gone"))).removeRecursively();
    Messages.clear();
    Answers = {QMessageBox::Yes};
    TMainForm &again = Start();
    ASSERT_EQ(again.MidiData().FileName(), lost);
    const QString chosen = QString::fromStdString(Songs.File("found.mid"));
    FileAnswers = {chosen};
    EXPECT_TRUE(again.SaveSong());
    ASSERT_EQ(FileDialogs.size(), 1u);
    EXPECT_EQ(FileDialogs[0].Title, QStringLiteral("Save Song As"));
    EXPECT_EQ(Messages.size(), 1u);
    EXPECT_EQ(ReadFile(chosen.toStdString()), edited);
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(Songs.File("gone"))));
}

// Escape and the close button of the recovery question leave the recovery
// file for the next start; only No throws it away. The question is the real
// box, as the user sees it.
TEST_F(AutosaveTest, OnlyAnExplicitNoDiscardsTheRecoveryFile)
{
    const std::string song = SongFile("song.mid", Format1Song({{"Piano", 2}})).toStdString();
    {
        TMidiData crashedSong;
        crashedSong.SetFileName(song);
        crashedSong.SetActive(true);
        crashedSong.GetTrack(1)->InsertEvent(90, TEventData(0xB0, 7, 33), 0);
        TAutosave crashed;
        crashed.WriteNow(crashedSong);
    }
    const std::vector<std::pair<const char *, std::function<void(QMessageBox &)>>> answers{
        {"Escape", [](QMessageBox &box) { QTest::keyClick(&box, Qt::Key_Escape); }},
        {"close button", [](QMessageBox &box) { box.close(); }},
        {"No", [](QMessageBox &box) { box.button(QMessageBox::No)->click(); }},
    };
    for (const auto &[how, answer] : answers) {
        SCOPED_TRACE(how);
        std::vector<QMessageBox::StandardButton> answered;
        SetMessageHook([&](const TMessageRequest &request) {
            Messages.push_back(request);
            answered.push_back(RunMessageBox(nullptr, request));
            return answered.back();
        });
        bool shown = false;
        WhenModal<QMessageBox>([&, answer = answer](QMessageBox &box) {
            shown = box.text().startsWith(QStringLiteral("Quarvel was not closed properly."));
            // Yes and No are all the user sees.
            int visible = 0;
            for (QAbstractButton *button : box.buttons())
                visible += button->isVisibleTo(&box) ? 1 : 0;
            EXPECT_EQ(visible, 2);
            answer(box);
        });
        TMainForm &form = Start();
        EXPECT_TRUE(shown);
        ASSERT_EQ(answered.size(), 1u);
        EXPECT_EQ(form.MidiData().FileName(), "");
        Form.reset();
        const bool no = std::string(how) == "No";
        EXPECT_EQ(answered[0], no ? QMessageBox::No : QMessageBox::Cancel);
        EXPECT_EQ(RecoveryFiles().size(), no ? 0u : 1u);
    }
}

// A recovery file whose header was damaged is told at the start and kept
// aside, not offered, and not silently left for ever.
TEST_F(AutosaveTest, ARecoveryFileThatCannotBeReadIsToldAndKeptAside)
{
    std::string file;
    {
        TMidiData untitled;
        untitled.New();
        untitled.AddTrack(0);
        TAutosave crashed;
        crashed.WriteNow(untitled);
        file = crashed.FileName();
    }
    Bytes bytes = ReadFile(file);
    std::fill(bytes.begin(), bytes.begin() + 8, uint8_t(0));
    QFile::remove(QString::fromStdString(file));
    const std::string damaged = QFileInfo(QString::fromStdString(file)).absolutePath().toStdString() +
                                "/damaged-" + QFileInfo(QString::fromStdString(file)).fileName().toStdString();
    Answers = {QMessageBox::Ok};
    {
        QFile out(QString::fromStdString(file));
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(reinterpret_cast<const char *>(bytes.data()), qint64(bytes.size()));
    }
    Start();
    ShowHeldNotices();
    ASSERT_EQ(Messages.size(), 1u);
    EXPECT_EQ(Messages[0].Icon, QMessageBox::Warning);
    EXPECT_EQ(Messages[0].Text, QStringLiteral("A recovery file could not be read. It has been kept as %1 and will "
                                               "not be offered again.")
                                    .arg(QString::fromStdString(damaged)));
    EXPECT_EQ(ReadFile(damaged), bytes);
    EXPECT_TRUE(RecoveryFiles().empty());
    // The next start says nothing.
    Form.reset();
    Messages.clear();
    Start();
    ShowHeldNotices();
    EXPECT_TRUE(Messages.empty());
}

// Autosave that cannot write is told once in a box and shown in the status
// bar for as long as it lasts: a recovery folder that cannot be made, and a
// write that fails on the autosave's thread.
TEST_F(AutosaveTest, AnAutosaveThatCannotWriteIsToldOnceAndShownWhileItLasts)
{
    const QString song = SongFile("song.mid", Format1Song({{"Piano", 2}}));
    const QString recovery = qEnvironmentVariable("XDG_STATE_HOME") + QStringLiteral("/quarvel");
    QDir().mkpath(qEnvironmentVariable("XDG_STATE_HOME"));
    {
        QFile blocker(recovery);
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    TMainForm &form = Start({song});
    ShowHeldNotices();
    auto *panel = form.findChild<QLabel *>(QStringLiteral("AutosavePanel"));
    ASSERT_NE(panel, nullptr);
    EXPECT_FALSE(panel->isVisible());
    const auto failures = [&] {
        return std::count_if(Messages.begin(), Messages.end(), [](const TMessageRequest &request) {
            return request.Icon == QMessageBox::Warning && request.Text.startsWith(QStringLiteral("Autosave cannot"));
        });
    };

    // Every edit moves the song's change count on; the undo items still
    // follow the history.
    const uint64_t generation = form.SongGeneration();
    form.Session().InsertController(1, 90, 0, 7, 1);
    EXPECT_GT(form.SongGeneration(), generation);
    EXPECT_TRUE(form.EditUndelete->isEnabled());
    Answers = {QMessageBox::Ok};
    form.AutosaveTimerTimer();
    EXPECT_EQ(failures(), 1);
    EXPECT_TRUE(panel->isVisible());
    form.Session().InsertController(1, 100, 0, 7, 2);
    form.AutosaveTimerTimer();
    EXPECT_EQ(failures(), 1);
    EXPECT_TRUE(panel->isVisible());

    // The folder can be made again: the next autosave clears the status.
    QFile::remove(recovery);
    form.AutosaveTimerTimer();
    EXPECT_EVENTUALLY(!panel->isVisible());
    form.Autosave().Wait();
    ASSERT_EQ(RecoveryFiles().size(), 1u);

    // The recovery file cannot be written (its place taken by a folder).
    QDir().mkpath(QString::fromStdString(form.Autosave().FileName()) + QStringLiteral(".new/x"));
    form.Session().InsertController(1, 110, 0, 7, 3);
    Answers = {QMessageBox::Ok};
    form.AutosaveTimerTimer();
    EXPECT_EVENTUALLY(panel->isVisible());
    EXPECT_EQ(failures(), 2);
    EXPECT_TRUE(panel->toolTip().contains(QString::fromStdString(form.Autosave().FileName())))
        << panel->toolTip().toStdString();
    QDir(QString::fromStdString(form.Autosave().FileName()) + QStringLiteral(".new")).removeRecursively();
    form.Session().InsertController(1, 120, 0, 7, 4);
    form.AutosaveTimerTimer();
    EXPECT_EVENTUALLY(!panel->isVisible());
    EXPECT_EQ(failures(), 2);
    Answers = {QMessageBox::No};
}

// ---------------------------------------------------------------- the real program

namespace {

// A virtual X server of the test's own, and xdotool to type into the
// program's windows as a user would.
class TXServer
{
public:
    TXServer()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty() ||
            QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
            return;
        // The server takes the first display number it can lock and names it
        // on its standard output once it listens: two tests starting servers
        // at the same moment cannot pick the same one. It never resets: by
        // default an X server starts afresh each time its last client leaves,
        // and a program connecting just then (the program checks the display
        // before its windows connect, and xdotool comes and goes) may fail.
        FServer.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-noreset"),
                                               QStringLiteral("-nolisten"),
                                               QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"),
                                               QStringLiteral("1024x768x24")});
        QByteArray number;
        if (FServer.waitForStarted(5000) && Poll([&] {
                FServer.waitForReadyRead(100);
                number += FServer.readAllStandardOutput();
                return number.contains('\n');
            }))
            Display = QStringLiteral(":") + QString::fromLatin1(number.trimmed());
    }
    ~TXServer()
    {
        FServer.terminate();
        FServer.waitForFinished(5000);
    }

    // Waits up to 30 seconds (the machine may be busy) for done to hold.
    static bool Poll(const std::function<bool()> &done, int limitMs = 30000) { return WaitFor(done, limitMs); }

    QString Xdo(const QStringList &arguments) const
    {
        QProcess xdo;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), Display);
        xdo.setProcessEnvironment(environment);
        xdo.start(QStringLiteral("xdotool"), arguments);
        xdo.waitForFinished(10000);
        return QString::fromLocal8Bit(xdo.readAllStandardOutput()).trimmed();
    }

    // The shown windows whose title matches pattern (a regular expression).
    QStringList Windows(const QString &pattern) const
    {
        return Xdo({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"), pattern})
            .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    // Presses keys (xdotool's names) in window.
    void Type(const QString &window, const QStringList &keys) const
    {
        Xdo({QStringLiteral("windowfocus"), window});
        Xdo(QStringList{QStringLiteral("key")} + keys);
    }

    // Starts the program with arguments on this display.
    void Start(QProcess &program, const QString &runtime, const QStringList &arguments) const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
        environment.insert(QStringLiteral("DISPLAY"), Display);
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        environment.insert(QStringLiteral("QUARVEL_MIDI"), QStringLiteral("virtual"));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        program.setProcessEnvironment(environment);
        program.start(QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("quarvel")), arguments);
    }

    // Track, Kill in the window of the song, confirmed with Yes; true once
    // the confirmation has closed.
    bool KillCurrentTrack(const QString &song) const
    {
        const QString kill = QStringLiteral("^Kill Track$");
        const QString main = QLatin1Char('^') + QRegularExpression::escape(song) + QStringLiteral(" - Quarvel");
        return Poll([&] {
            const QStringList windows = Windows(main);
            if (windows.isEmpty())
                return false;
            Type(windows.first(), {QStringLiteral("alt+t"), QStringLiteral("k")});
            // Keys typed before the window took them are typed again.
            if (!Poll([&] { return !Windows(kill).isEmpty(); }, 3000)) {
                Type(windows.first(), {QStringLiteral("Escape")});
                return false;
            }
            Type(Windows(kill).first(), {QStringLiteral("y")});
            return Poll([&] { return Windows(kill).isEmpty(); }, 3000);
        });
    }

    QString Display; // empty when no server could be started
private:
    QProcess FServer;
};

class AutosaveProgramTest : public AutosaveTest
{
protected:
    void SetUp() override
    {
        AutosaveTest::SetUp();
        if (X.Display.isEmpty())
            GTEST_SKIP() << "needs Xvfb and xdotool (scripts/install-deps.sh with QUARVEL_WITH_TEST_TOOLS=1)";
        ASSERT_TRUE(Runtime.isValid());
    }
    void TearDown() override
    {
        for (QProcess *program : {&First, &Second}) {
            if (program->state() != QProcess::NotRunning) {
                program->kill();
                program->waitForFinished(5000);
            }
        }
        AutosaveTest::TearDown();
    }

    // The number of tracks of the song in file.
    static int Tracks(const std::string &file)
    {
        TMidiData song;
        song.SetFileName(file);
        song.SetActive(true);
        return song.TrackCount();
    }

    TXServer X;
    QTemporaryDir Runtime;
    QProcess First, Second;
};

} // namespace

// The program killed (SIGKILL) after an edit and one autosave: the next start
// offers the changes, Yes brings them back under the song's own name, and
// Save writes them to the song's file.
TEST_F(AutosaveProgramTest, AnEditSurvivesAKillAndIsRecoveredAtTheNextStart)
{
    const Bytes original = Format1Song({{"Piano", 2}});
    const std::string song = SongFile("song.mid", original).toStdString();
    ASSERT_EQ(Tracks(song), 2);
    WriteSetting(PropertiesKey, QStringLiteral("Autosave Interval"), 1);

    X.Start(First, Runtime.path(), {QString::fromStdString(song)});
    ASSERT_TRUE(X.KillCurrentTrack(QStringLiteral("song.mid"))) << First.readAllStandardError().toStdString();
    ASSERT_TRUE(TXServer::Poll([&] { return !RecoveryFiles().empty(); }));
    First.kill();
    ASSERT_TRUE(First.waitForFinished(10000));
    EXPECT_EQ(ReadFile(song), original);

    X.Start(Second, Runtime.path(), {});
    // Yes to the question; then the song is there under its own name.
    const QString recovered = QStringLiteral("^song\\.mid - Quarvel");
    ASSERT_TRUE(TXServer::Poll([&] {
        for (const QString &box : X.Windows(QStringLiteral("^Quarvel 3\\.0$")))
            X.Type(box, {QStringLiteral("Return")}); // Yes, the default button
        return !X.Windows(recovered).isEmpty();
    })) << Second.readAllStandardError().toStdString();
    X.Type(X.Windows(recovered).first(), {QStringLiteral("ctrl+s")});
    ASSERT_TRUE(TXServer::Poll([&] { return ReadFile(song) != original; }));
    EXPECT_EQ(Tracks(song), 1);
    ASSERT_TRUE(TXServer::Poll([&] { return RecoveryFiles().empty(); }));
}

// SIGTERM and SIGHUP (the end of the session) write the unsaved changes at
// once, long before the next autosave, and the program still ends normally.
TEST_F(AutosaveProgramTest, TerminateAndHangUpWriteTheRecoveryFileAndTheProgramEndsNormally)
{
    const Bytes original = Format1Song({{"Piano", 2}});
    const std::string song = SongFile("song.mid", original).toStdString();
    for (const int signal : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal == SIGTERM ? "SIGTERM" : "SIGHUP");
        QProcess program;
        X.Start(program, Runtime.path(), {QString::fromStdString(song)});
        ASSERT_TRUE(X.KillCurrentTrack(QStringLiteral("song.mid"))) << program.readAllStandardError().toStdString();
        EXPECT_TRUE(RecoveryFiles().empty());
        ::kill(pid_t(program.processId()), signal);
        ASSERT_TRUE(program.waitForFinished(30000));
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program.exitCode(), 0) << program.readAllStandardError().toStdString();
        EXPECT_EQ(ReadFile(song), original);

        std::vector<TRecoveryFile> found = FindRecoveryFiles();
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].SongPath(), song);
        TMidiData kept;
        found[0].LoadInto(kept);
        EXPECT_EQ(kept.TrackCount(), 1);
        found[0].Discard();
    }
}
