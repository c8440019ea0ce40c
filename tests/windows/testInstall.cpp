// SPDX-License-Identifier: GPL-3.0-or-later
// The install tree: "cmake --install" of this build into a temporary prefix
// puts the program, its data, the desktop entry, the icon and the MIME
// package where the desktop and the installed program look for them.
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "programRuns.h"
#include "util/Reg.h"

namespace {

// Installs this build into prefix.
void Install(const QString &prefix)
{
    const QString buildFolder = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral(".."));
    QProcess install;
    install.start(QStringLiteral("cmake"), {QStringLiteral("--install"), buildFolder, QStringLiteral("--prefix"), prefix});
    ASSERT_TRUE(install.waitForFinished(60000));
    ASSERT_EQ(install.exitCode(), 0) << install.readAllStandardError().toStdString();
}

struct TRun
{
    int ExitCode = -1;
    QByteArray Output, Error;
};

TRun RunProgram(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    TRun run;
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished();
        ADD_FAILURE() << program.toStdString() << " did not end";
        return run;
    }
    run.ExitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.Output = process.readAllStandardOutput();
    run.Error = process.readAllStandardError();
    return run;
}

} // namespace

TEST(Install, PutsEveryFileInPlace)
{
    QTemporaryDir prefix;
    ASSERT_TRUE(prefix.isValid());
    ASSERT_NO_FATAL_FAILURE(Install(prefix.path()));

    const QDir root(prefix.path());
    for (const char *file : {"bin/quarvel", "share/quarvel/General Midi.qvi", "share/quarvel/help/introduction.html",
                             "share/applications/quarvel.desktop", "share/icons/hicolor/scalable/apps/quarvel.svg",
                             "share/mime/packages/quarvel.xml"})
        EXPECT_TRUE(QFileInfo::exists(root.filePath(QString::fromLatin1(file)))) << file;
    EXPECT_TRUE(QFileInfo(root.filePath(QStringLiteral("bin/quarvel"))).isExecutable());
    // The modules live in the program's library folder, not on the PATH.
    for (const QString &module : {QStringLiteral("quarvel-windows.so"), QStringLiteral("quarvel-alsa.so")}) {
        EXPECT_FALSE(QFileInfo::exists(root.filePath(QStringLiteral("bin/") + module))) << module.toStdString();
        QDirIterator found(prefix.path(), {module}, QDir::Files, QDirIterator::Subdirectories);
        ASSERT_TRUE(found.hasNext()) << module.toStdString() << " is not installed";
        EXPECT_TRUE(QFileInfo(found.next()).path().endsWith(QStringLiteral("/quarvel"))) << module.toStdString();
    }

    const QString validator = QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
    if (validator.isEmpty()) {
        GTEST_SKIP() << "desktop-file-validate is not installed";
    }
    QProcess validate;
    validate.start(validator, {root.filePath(QStringLiteral("share/applications/quarvel.desktop"))});
    ASSERT_TRUE(validate.waitForFinished(30000));
    EXPECT_EQ(validate.exitCode(), 0) << validate.readAllStandardOutput().toStdString();
    EXPECT_TRUE(validate.readAllStandardOutput().trimmed().isEmpty());
}

// The installed program, away from the build, finds its windows' module:
// started for its main window with a display that does not answer, it gets
// as far as the module's display check.
TEST(Install, TheInstalledProgramLoadsItsWindows)
{
    QTemporaryDir prefix;
    ASSERT_TRUE(prefix.isValid());
    ASSERT_NO_FATAL_FAILURE(Install(prefix.path()));
    const QString display = AppTest::FreeXDisplay();
    ASSERT_FALSE(display.isEmpty());
    const AppTest::TProgramRun run =
        AppTest::RunForWindows(QDir(prefix.path()).filePath(QStringLiteral("bin/quarvel")), display);
    ASSERT_TRUE(run.Finished);
    EXPECT_EQ(run.ExitCode, 1);
    EXPECT_TRUE(run.Error.startsWith(QStringLiteral("quarvel: no graphical display can be opened")))
        << run.Error.toStdString();
}

// The installed program answers --help and --version on standard output
// and an unknown option with the usage on standard error and status 2.
TEST(Install, TheInstalledProgramAnswersHelpVersionAndUnknownOptions)
{
    QTemporaryDir prefix;
    ASSERT_TRUE(prefix.isValid());
    ASSERT_NO_FATAL_FAILURE(Install(prefix.path()));
    const QString program = QDir(prefix.path()).filePath(QStringLiteral("bin/quarvel"));

    const TRun version = RunProgram(program, {QStringLiteral("--version")});
    EXPECT_EQ(version.ExitCode, 0);
    EXPECT_EQ(version.Output.toStdString(), "quarvel 3.0\n");
    EXPECT_TRUE(version.Error.isEmpty()) << version.Error.toStdString();

    const TRun help = RunProgram(program, {QStringLiteral("--help")});
    EXPECT_EQ(help.ExitCode, 0);
    EXPECT_TRUE(help.Output.startsWith("usage: quarvel")) << help.Output.toStdString();
    EXPECT_TRUE(help.Error.isEmpty()) << help.Error.toStdString();

    for (const QString &wrong : {QStringLiteral("--bogus"), QStringLiteral("-song.mid")}) {
        const TRun run = RunProgram(program, {wrong});
        EXPECT_EQ(run.ExitCode, 2) << wrong.toStdString();
        EXPECT_TRUE(run.Output.isEmpty()) << run.Output.toStdString();
        EXPECT_EQ(run.Error, help.Output) << wrong.toStdString();
    }
}

// What a Debian package and the desktop carry beside the program: the
// manual page, the software-centre entry, the PNG icons made from the SVG,
// the copyright file and the changelogs.
TEST(Install, PutsTheManualPageMetainfoIconsAndDocumentsInPlace)
{
    QTemporaryDir prefix;
    ASSERT_TRUE(prefix.isValid());
    ASSERT_NO_FATAL_FAILURE(Install(prefix.path()));
    const QDir root(prefix.path());
    for (const char *file : {"share/doc/quarvel/copyright", "share/doc/quarvel/changelog.Debian.gz",
                             "share/doc/quarvel/changelog.gz"})
        EXPECT_TRUE(QFileInfo::exists(root.filePath(QString::fromLatin1(file)))) << file;

    for (int size : {48, 128, 256}) {
        const QString png = root.filePath(QStringLiteral("share/icons/hicolor/%1x%1/apps/quarvel.png").arg(size));
        const QImage icon(png);
        EXPECT_EQ(icon.size(), QSize(size, size)) << png.toStdString();
        // Drawn, not blank: the SVG's dark background fills the middle.
        EXPECT_EQ(qAlpha(icon.pixel(size / 2, size / 2)), 255) << png.toStdString();
    }

    // The manual page names every mode and option the usage names, the
    // environment variables the program reads, and the settings file under
    // the name the program uses.
    const TRun manual =
        RunProgram(QStringLiteral("gzip"), {QStringLiteral("-dc"), root.filePath(QStringLiteral("share/man/man1/quarvel.1.gz"))});
    ASSERT_EQ(manual.ExitCode, 0) << manual.Error.toStdString();
    const QString page = QString::fromUtf8(manual.Output);
    const TRun help = RunProgram(root.filePath(QStringLiteral("bin/quarvel")), {QStringLiteral("--help")});
    const QRegularExpression option(QStringLiteral("--[a-z-]+"));
    QStringList options;
    for (const QRegularExpressionMatch &match : option.globalMatch(QString::fromUtf8(help.Output)))
        options << match.captured();
    EXPECT_TRUE(options.contains(QStringLiteral("--seconds"))) << help.Output.toStdString();
    for (const QString &name : options) {
        QString roff = name;
        roff.replace(u'-', QStringLiteral("\\-"));
        EXPECT_TRUE(page.contains(roff)) << name.toStdString();
    }
    for (const char *variable : {"QUARVEL_MIDI", "QUARVEL_MIDI_LOG", "QUARVEL_MIDI_INPUT", "QUARVEL_SYNTH_WAV",
                                 "XDG_CONFIG_HOME", "XDG_STATE_HOME", "DISPLAY", "WAYLAND_DISPLAY"})
        EXPECT_TRUE(page.contains(QString::fromLatin1(variable))) << variable;
    const QString home = qEnvironmentVariable("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", "/config");
    const QString settings = TReg::SettingsFileName().mid(QStringLiteral("/config").size());
    if (home.isNull())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", home.toLocal8Bit());
    EXPECT_TRUE(page.contains(QStringLiteral("~/.config") + settings)) << settings.toStdString();
    EXPECT_TRUE(page.contains(QStringLiteral("$XDG_CONFIG_HOME") + settings)) << settings.toStdString();
    EXPECT_TRUE(page.contains(QStringLiteral("~/.local/state/quarvel/")));

    // The software-centre entry passes AppStream's validator, offline and
    // strictly (a warning fails too), and its newest release is this one.
    QDirIterator found(root.filePath(QStringLiteral("share/metainfo")), {QStringLiteral("*.metainfo.xml")});
    ASSERT_TRUE(found.hasNext()) << "no metainfo file installed";
    const QString metainfo = found.next();
    const QString validator = QStandardPaths::findExecutable(QStringLiteral("appstreamcli"));
    ASSERT_FALSE(validator.isEmpty()) << "appstreamcli (package appstream) is not installed";
    const TRun validate =
        RunProgram(validator, {QStringLiteral("validate"), QStringLiteral("--no-net"), QStringLiteral("--strict"), metainfo});
    EXPECT_EQ(validate.ExitCode, 0) << validate.Output.toStdString() << validate.Error.toStdString();
    QFile entry(metainfo);
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(entry.readAll());
    const TRun version = RunProgram(root.filePath(QStringLiteral("bin/quarvel")), {QStringLiteral("--version")});
    const QString programVersion = QString::fromUtf8(version.Output).section(u' ', 1).trimmed();
    EXPECT_TRUE(text.contains(QStringLiteral("<release version=\"%1\"").arg(programVersion))) << programVersion.toStdString();
    for (const char *type : {"audio/midi", "audio/x-midi"})
        EXPECT_TRUE(text.contains(QStringLiteral("<mediatype>%1</mediatype>").arg(QString::fromLatin1(type)))) << type;
}
