// SPDX-License-Identifier: GPL-3.0-or-later
// The main window on the desktop: songs handed over by a later start of the
// program, in process and with two real program processes.
#include "appFixtures.h"
#include "modalDialogs.h"
#include "programRuns.h"
#include "controls/cmpMidiGrid.h"
#include "windows/fmEventList.h"
#include "windows/fmEventProperties.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLabel>
#include <QPointer>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>

#include <unistd.h>

using namespace AppTest;

namespace {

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
    form.MidiData().AddTrack(form.MidiData().TrackCount());

    // Cancelling the prompt keeps the running song.
    Answers = {QMessageBox::Cancel};
    form.RunOnce1OtherInstance(1, {QStringLiteral("/usr/bin/quarvel"), second});
    EXPECT_EQ(Title(form), QStringLiteral("first.mid - Quarvel 3.0"));
    ASSERT_EQ(Messages.size(), 1u);
    EXPECT_EQ(Messages[0].Text, QStringLiteral("Save changes to first.mid"));

    Answers = {QMessageBox::No};
    form.RunOnce1OtherInstance(1, {QStringLiteral("/usr/bin/quarvel"), second});
    EXPECT_EQ(Title(form), QStringLiteral("second.mid - Quarvel 3.0"));
    EXPECT_EQ(form.MidiData().TrackCount(), 3);
}

// The song closes, and nothing in the window goes on naming it: a failed
// hand-over is told with the reason (a named pipe is refused at once).
TEST_F(DesktopTest, ASongThatFailsToOpenIsReportedAndTheSongStaysClosed)
{
    const QString song = SongFile("song.mid", Format1Song({{"Piano", 2}}));
    const QString broken = SongFile("broken.mid", Bytes{'n', 'o', 't', ' ', 'M', 'I', 'D', 'I'});
    TFifo pipe(Songs.File("pipe.mid"));
    const QString piped = QString::fromStdString(pipe.Path);
    struct TCase
    {
        QString File;
        QString Message;
    };
    for (const TCase &c : {TCase{broken, QStringLiteral("Unable to open ") + broken + QStringLiteral(": Invalid MIDI file ID")},
                           TCase{piped, QStringLiteral("Unable to open ") + piped + QStringLiteral(": not a regular file")}}) {
        SCOPED_TRACE(c.File.toStdString());
        TMainForm &form = Start({song});
        ASSERT_EQ(Title(form), QStringLiteral("song.mid - Quarvel 3.0"));
        Messages.clear();
        Answers = {QMessageBox::Ok};
        form.RunOnce1OtherInstance(1, {QStringLiteral("/usr/bin/quarvel"), c.File});
        ASSERT_EQ(Messages.size(), 1u);
        EXPECT_EQ(Messages[0].Icon, QMessageBox::Warning);
        EXPECT_EQ(Messages[0].Text, c.Message);
        EXPECT_FALSE(form.MidiData().Active());
        EXPECT_FALSE(Title(form).contains(QStringLiteral("song.mid")));
        EXPECT_EQ(form.TrackPanel->text(), QStringLiteral("Track 1"));
        EXPECT_EQ(form.MidiData().FileName(), "");
        Form.reset();
    }
    EXPECT_FALSE(pipe.Rescued);
}

// A song handed over while Event Properties (or any dialog) is open waits
// for the dialog to close: closing the song under the dialog deleted the
// event list, and the dialog with it, inside the dialog's own event loop.
TEST_F(DesktopTest, ASongHandedOverUnderAnOpenDialogWaitsForTheDialog)
{
    const QString first = SongFile("first.mid", Format1Song({{"Piano", 2}}));
    const QString second = SongFile("second.mid", Format1Song({{"Bass", 1}, {"Drums", 1}}));
    TMainForm &form = Start({first});
    form.SetCurrentTrack(1);
    form.ViewEventList->trigger();
    QPointer<TEventListForm> list = dynamic_cast<TEventListForm *>(form.ChildWindows().back());
    ASSERT_NE(list, nullptr);
    list->MidiGrid1()->SetRow(2);
    bool stillThere = false;
    TModalDriver<TfmEditEvent> user([&](TfmEditEvent *dialog) {
        QPointer<TfmEditEvent> watch(dialog);
        // As the later start's song arrives in the dialog's event loop.
        form.RunOnce1OtherInstance(1, {QStringLiteral("/usr/bin/quarvel"), second});
        QCoreApplication::processEvents();
        stillThere = list && watch && watch->isVisible() && Title(form) == QStringLiteral("first.mid - Quarvel 3.0");
        if (watch)
            watch->reject();
    });
    list->poEditClick();
    ASSERT_TRUE(user.Ran());
    EXPECT_TRUE(stillThere);
    // Once the dialog has closed, the song comes.
    EXPECT_TRUE(WaitFor([&] { return Title(form) == QStringLiteral("second.mid - Quarvel 3.0"); }))
        << Title(form).toStdString();
    EXPECT_EQ(form.MidiData().TrackCount(), 3);
}

// Two starts of the real program: the later one, started with a path
// relative to its own folder, ends with status 0, and the running one opens
// that file (it writes the song's folder to the settings as it opens it).
TEST_F(DesktopTest, TheProgramStartedTwiceOpensTheLaterStartsSongInTheFirst)
{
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
    // The running instance's socket (beside its lock) is there.
    const auto serving = [&] {
        const QStringList names =
            QDir(runtime.path()).entryList({QStringLiteral("QUARVEL-%1-*").arg(getuid())}, QDir::System | QDir::Files);
        return std::any_of(names.begin(), names.end(),
                           [](const QString &name) { return !name.endsWith(QStringLiteral(".lock")); });
    };
    ASSERT_TRUE(WaitFor(serving)) << first.readAllStandardError().toStdString();

    QProcess later;
    later.setProcessEnvironment(environment);
    later.setWorkingDirectory(songFolder);
    later.start(program, {QStringLiteral("tune.mid")});
    ASSERT_TRUE(later.waitForFinished(10000));
    EXPECT_EQ(later.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(later.exitCode(), 0) << later.readAllStandardError().toStdString();

    const auto openedFolder = [] {
        TReg directories(TRegRoot::CurrentUser, QStringLiteral("Software\\Vantrel\\Quarvel 3\\Directories"), true);
        return directories.ReadString(QStringLiteral("MIDI File Path"), QString());
    };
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
    EXPECT_FALSE(run.Error.contains(QStringLiteral("plugin"))) << run.Error.toStdString();
}
