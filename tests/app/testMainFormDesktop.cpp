// The main window on the desktop: songs handed over by a later start of the
// program, in process and with two real program processes.
#include "appFixtures.h"
#include "programRuns.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <unistd.h>

using namespace AppTest;

namespace {

// Drives a running main window through RunOnce1OtherInstance, which takes the argument list of a
// later start. Answers is filled before that call because the message boxes come up while it runs;
// Messages then shows what was asked, and the window title and MidiData tell which song is loaded.
// The process tests judge from outside, by exit status, standard error, the runtime folder and the
// settings.
QString Title(const TMainForm &form)
{
    return form.windowTitle();
}

} // namespace

class DesktopTest : public TMainFormTest
{
};

TEST_F(DesktopTest, ALaterStartWithoutArgumentsLeavesTheSongAlone)
{
    const QString song = SongFile("song.mid", Format1Song({{"Piano", 2}}));
    TMainForm &form = Start({song});
    // The number counts what follows the program's path in the list: 0 here, 1 in the tests that
    // name a song.
    form.RunOnce1OtherInstance(0, {QStringLiteral("/usr/bin/quarvel")});
    EXPECT_TRUE(form.MidiData().Active());
    EXPECT_EQ(Title(form), QStringLiteral("song.mid - Quarvel 3.0"));
    EXPECT_TRUE(Messages.empty());
}

TEST_F(DesktopTest, ALaterStartWithASongReplacesTheRunningOneAfterTheSavePrompt)
{
    const QString first = SongFile("first.mid", Format1Song({{"Piano", 2}}));
    const QString second = SongFile("second.mid", Format1Song({{"Bass", 1}, {"Drums", 1}}));
    TMainForm &form = Start({first});
    // The added track makes the song a changed one, which is what brings up the save prompt below.
    form.MidiData().AddTrack(form.MidiData().TrackCount());

    // Cancelling the prompt keeps the running song.
    Answers = {QMessageBox::Cancel};
    form.RunOnce1OtherInstance(1, {QStringLiteral("/usr/bin/quarvel"), second});
    EXPECT_EQ(Title(form), QStringLiteral("first.mid - Quarvel 3.0"));
    ASSERT_EQ(Messages.size(), 1u);
    EXPECT_EQ(Messages[0].Text, QStringLiteral("Save changes to first.mid"));

    // No gives up the added track, and the same handover now goes through.
    Answers = {QMessageBox::No};
    form.RunOnce1OtherInstance(1, {QStringLiteral("/usr/bin/quarvel"), second});
    EXPECT_EQ(Title(form), QStringLiteral("second.mid - Quarvel 3.0"));
    EXPECT_EQ(form.MidiData().TrackCount(), 3);
}

TEST_F(DesktopTest, ASongThatFailsToOpenIsReportedAndTheSongStaysClosed)
{
    TMainForm &form = Start();
    const QString broken = SongFile("broken.mid", Bytes{'n', 'o', 't', ' ', 'M', 'I', 'D', 'I'});
    Answers = {QMessageBox::Ok};
    form.RunOnce1OtherInstance(1, {QStringLiteral("/usr/bin/quarvel"), broken});
    ASSERT_EQ(Messages.size(), 1u);
    EXPECT_EQ(Messages[0].Icon, QMessageBox::Warning);
    EXPECT_EQ(Messages[0].Text, QStringLiteral("Unable to open ") + broken);
    EXPECT_FALSE(form.MidiData().Active());
}

// Two starts of the real program: the later one, started with a path
// relative to its own folder, ends with status 0, and the running one opens
// that file (it writes the song's folder to the settings as it opens it).
TEST_F(DesktopTest, TheProgramStartedTwiceOpensTheLaterStartsSongInTheFirst)
{
    // A runtime folder of its own keeps both starts away from a program this user may already be
    // running, since the socket is looked for there.
    QTemporaryDir runtime;
    ASSERT_TRUE(runtime.isValid());
    const QString songFolder = QString::fromStdString(Songs.Path);
    SongFile("tune.mid", Format1Song({{"Piano", 2}}));
    const QString program = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("quarvel"));

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("QUARVEL_MIDI"), QStringLiteral("virtual"));
    QProcess first;
    first.setProcessEnvironment(environment);
    first.start(program, {});
    ASSERT_TRUE(first.waitForStarted(5000));
    // The name ends in the user id, for example QUARVEL-1000. The later start must wait for the
    // socket, or it could find nobody to hand its song to.
    const QString socket = QDir(runtime.path()).filePath(QStringLiteral("QUARVEL-%1").arg(getuid()));
    ASSERT_TRUE(WaitFor([&] { return QFileInfo::exists(socket); })) << first.readAllStandardError().toStdString();

    QProcess later;
    later.setProcessEnvironment(environment);
    // Only the later start runs in the song's folder, so the bare name tune.mid has to reach the
    // first one as a full path.
    later.setWorkingDirectory(songFolder);
    later.start(program, {QStringLiteral("tune.mid")});
    ASSERT_TRUE(later.waitForFinished(10000));
    EXPECT_EQ(later.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(later.exitCode(), 0) << later.readAllStandardError().toStdString();

    const auto openedFolder = [] {
        TReg directories(TRegRoot::CurrentUser, QStringLiteral("Software\\Vantrel\\Quarvel 3\\Directories"), true);
        return directories.ReadString(QStringLiteral("MIDI File Path"), QString());
    };
    // The later start's status shows only that it ended well. The stored folder, which ends in a
    // slash, shows that the first one opened the song.
    EXPECT_TRUE(WaitFor([&] { return openedFolder() == songFolder + QLatin1Char('/'); })) << openedFolder().toStdString();
    EXPECT_EQ(first.state(), QProcess::Running);
    first.kill();
    first.waitForFinished(5000);
}

// Without any display the program says so in one line and ends with 1.
TEST(NoDisplay, TheProgramSaysSoInOneLineAndEndsWithStatus1)
{
    const AppTest::TProgramRun run =
        AppTest::RunForWindows(QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("quarvel")), {});
    ASSERT_TRUE(run.Finished);
    EXPECT_EQ(run.Status, QProcess::NormalExit);
    EXPECT_EQ(run.ExitCode, 1);
    EXPECT_EQ(run.Error.count(QLatin1Char('\n')), 1) << run.Error.toStdString();
    EXPECT_TRUE(run.Error.contains(QStringLiteral("--help"))) << run.Error.toStdString();
    // Qt's own complaint about a missing display speaks of its platform plugin and ends in an
    // abort; this check and NormalExit show that the program answered before Qt did.
    EXPECT_FALSE(run.Error.contains(QStringLiteral("plugin"))) << run.Error.toStdString();
}
