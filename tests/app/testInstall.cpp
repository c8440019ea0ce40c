// The install tree: "cmake --install" of this build into a temporary prefix
// puts the program, its data, the desktop entry, the icon and the MIME
// package where the desktop and the installed program look for them.
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "programRuns.h"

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
