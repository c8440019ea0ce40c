// The install tree: "cmake --install" of this build into a temporary prefix
// puts the program, its data, the desktop entry, the icon and the MIME
// package where the desktop and the installed program look for them.
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

TEST(Install, PutsEveryFileInPlace)
{
    QTemporaryDir prefix;
    ASSERT_TRUE(prefix.isValid());
    const QString buildFolder = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral(".."));
    QProcess install;
    install.start(QStringLiteral("cmake"), {QStringLiteral("--install"), buildFolder, QStringLiteral("--prefix"), prefix.path()});
    ASSERT_TRUE(install.waitForFinished(60000));
    ASSERT_EQ(install.exitCode(), 0) << install.readAllStandardError().toStdString();

    const QDir root(prefix.path());
    for (const char *file : {"bin/quarvel", "bin/quarvel-windows.so", "bin/quarvel-alsa.so", "share/quarvel/General Midi.qvi", "share/quarvel/help/introduction.html",
                             "share/applications/quarvel.desktop", "share/icons/hicolor/scalable/apps/quarvel.svg",
                             "share/mime/packages/quarvel.xml"})
        EXPECT_TRUE(QFileInfo::exists(root.filePath(QString::fromLatin1(file)))) << file;
    EXPECT_TRUE(QFileInfo(root.filePath(QStringLiteral("bin/quarvel"))).isExecutable());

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
