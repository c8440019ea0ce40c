// The single-instance guard, with real processes: runOnceProbe (built beside
// this test) is started twice in a runtime folder of the test's own.
#include "util/cmpRunOnce.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalSocket>
#include <QLockFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

QByteArray Uint32Bytes(uint32_t value)
{
    QByteArray bytes(4, '\0');
    qToLittleEndian(value, bytes.data());
    return bytes;
}

class RunOnceProcesses : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(FRuntime.isValid());
        ASSERT_TRUE(FWork.isValid());
    }

    void TearDown() override
    {
        for (auto &process : FProcesses) {
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished(5000);
            }
        }
    }

    static QString ProbePath()
    {
        return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("runOnceProbe"));
    }

    QString ServerName() const
    {
        return QDir(FRuntime.path()).filePath(QStringLiteral("RUNONCEPROBE-%1").arg(getuid()));
    }

    QProcess &Launch(const QStringList &arguments, const QString &workingFolder = {})
    {
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), FRuntime.path());
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        process->setProcessEnvironment(environment);
        process->setWorkingDirectory(workingFolder.isEmpty() ? FWork.path() : workingFolder);
        process->setProcessChannelMode(QProcess::SeparateChannels);
        process->start(ProbePath(), arguments);
        EXPECT_TRUE(process->waitForStarted(5000)) << ProbePath().toStdString();
        FProcesses.push_back(std::move(process));
        return *FProcesses.back();
    }

    // The next line the process prints, waiting up to five seconds; empty
    // when none came.
    static QString NextLine(QProcess &process, int timeoutMs = 5000)
    {
        QElapsedTimer timer;
        timer.start();
        while (!process.canReadLine()) {
            if (timer.elapsed() > timeoutMs || process.state() == QProcess::NotRunning)
                if (!process.waitForReadyRead(0) && !process.canReadLine())
                    return {};
            process.waitForReadyRead(50);
        }
        return QString::fromLocal8Bit(process.readLine()).trimmed();
    }

    QProcess &StartFirst()
    {
        QProcess &first = Launch({});
        EXPECT_EQ(NextLine(first), QStringLiteral("serving"));
        return first;
    }

    // Starts a later instance and waits for its end; its exit status.
    int RunLater(const QStringList &arguments, const QString &workingFolder = {})
    {
        QProcess &later = Launch(arguments, workingFolder);
        if (!later.waitForFinished(10000))
            return -1;
        return later.exitStatus() == QProcess::NormalExit ? later.exitCode() : -2;
    }

    // Runs one conversation as a misbehaving later start would; true when
    // the running instance answered the query.
    bool SendRaw(const QByteArray &query, const QByteArray &rest, QByteArray *received)
    {
        QLocalSocket socket;
        socket.connectToServer(ServerName());
        if (!socket.waitForConnected(2000))
            return false;
        socket.write(query);
        socket.waitForBytesWritten(2000);
        bool answered = false;
        if (socket.waitForReadyRead(2000) || socket.bytesAvailable() > 0)
            answered = socket.read(4) == Uint32Bytes(TRunOnce::QueryMarker);
        if (answered) {
            socket.write(rest);
            socket.waitForBytesWritten(2000);
            // The running instance either acknowledges or drops the line.
            QElapsedTimer timer;
            timer.start();
            while (socket.state() == QLocalSocket::ConnectedState && socket.bytesAvailable() == 0 &&
                   timer.elapsed() < 3000)
                socket.waitForReadyRead(100);
            *received = socket.readAll();
        }
        return answered;
    }

    QTemporaryDir FRuntime;
    QTemporaryDir FWork;
    std::vector<std::unique_ptr<QProcess>> FProcesses;
};

} // namespace

TEST(RunOncePayload, ReadsOnlyWellFormedLists)
{
    const QStringList params{QStringLiteral("/usr/bin/quarvel"), QStringLiteral("/songs/a b.mid")};
    const QByteArray encoded = TRunOnce::EncodePayload(params);
    EXPECT_EQ(encoded, QByteArray("/usr/bin/quarvel\0/songs/a b.mid\0\0", 33));
    EXPECT_EQ(TRunOnce::DecodePayload(encoded), params);

    struct Case
    {
        const char *Name;
        QByteArray Payload;
    };
    const std::vector<Case> refused{
        {"empty list", QByteArray("\0", 1)},
        {"no closing empty text", QByteArray("prog\0song", 9)},
        {"bytes after the list", QByteArray("prog\0\0x", 7)},
        {"nothing", QByteArray()},
        {"65,537 bytes", QByteArray(65535, 'a') + QByteArray(2, '\0')},
    };
    for (const Case &c : refused)
        EXPECT_FALSE(TRunOnce::DecodePayload(c.Payload).has_value()) << c.Name;
    // The largest payload that fits is read.
    EXPECT_TRUE(TRunOnce::DecodePayload(QByteArray(65534, 'a') + QByteArray(2, '\0')).has_value());
}

TEST(RunOncePayload, AnEmptyArgumentEndsTheList)
{
    const QByteArray encoded =
        TRunOnce::EncodePayload({QStringLiteral("prog"), QString(), QStringLiteral("never read")});
    EXPECT_EQ(TRunOnce::DecodePayload(encoded), QStringList{QStringLiteral("prog")});
}

TEST(RunOncePayload, RelativeSongPathsBecomeAbsolute)
{
    const QString here = QDir::currentPath();
    const QStringList absolute = TRunOnce::AbsoluteArguments(
        {QStringLiteral("quarvel"), QStringLiteral("songs/tune.mid"), QStringLiteral("/abs/x.mid"), QStringLiteral("-style")});
    ASSERT_EQ(absolute.size(), 4);
    EXPECT_EQ(absolute[0], QCoreApplication::applicationFilePath());
    EXPECT_EQ(absolute[1], QDir(here).filePath(QStringLiteral("songs/tune.mid")));
    EXPECT_EQ(absolute[2], QStringLiteral("/abs/x.mid"));
    EXPECT_EQ(absolute[3], QStringLiteral("-style"));
}

TEST_F(RunOnceProcesses, ALaterStartHandsOverItsAbsoluteArgumentsAndEnds)
{
    QProcess &first = StartFirst();
    // Relative to the later start's own folder, which differs from the
    // running instance's.
    QTemporaryDir songs;
    ASSERT_TRUE(QDir(songs.path()).mkpath(QStringLiteral("sub")));
    EXPECT_EQ(RunLater({QStringLiteral("sub/tune.mid")}, songs.path()), 0);
    EXPECT_EQ(NextLine(first), QStringLiteral("received 1\t%1\t%2")
                                   .arg(ProbePath(), QDir(songs.path()).filePath(QStringLiteral("sub/tune.mid"))));

    EXPECT_EQ(RunLater({}), 0);
    EXPECT_EQ(NextLine(first), QStringLiteral("received 0\t%1").arg(ProbePath()));

    EXPECT_EQ(RunLater({QStringLiteral("--quit")}), 0);
    EXPECT_TRUE(first.waitForFinished(5000));
    EXPECT_EQ(first.exitCode(), 0);
}

TEST_F(RunOnceProcesses, ALockLeftByAKilledInstanceDoesNotBlock)
{
    QProcess &crashed = StartFirst();
    crashed.kill();
    ASSERT_TRUE(crashed.waitForFinished(5000));
    // The killed instance left its lock and its socket behind.
    ASSERT_TRUE(QFile::exists(QDir(FRuntime.path()).filePath(QStringLiteral("RUNONCEPROBE-%1.lock").arg(getuid()))));
    ASSERT_TRUE(QFile::exists(ServerName()));

    QProcess &next = StartFirst();
    EXPECT_EQ(next.state(), QProcess::Running);
    EXPECT_EQ(RunLater({QStringLiteral("/a.mid")}), 0);
    EXPECT_EQ(NextLine(next), QStringLiteral("received 1\t%1\t/a.mid").arg(ProbePath()));
}

TEST_F(RunOnceProcesses, OversizedAndMalformedPayloadsAreRefusedAndTheInstanceCarriesOn)
{
    QProcess &first = StartFirst();
    const QByteArray query = Uint32Bytes(TRunOnce::QueryMarker);
    struct Case
    {
        const char *Name;
        QByteArray Rest;
    };
    const QByteArray tooLong = QByteArray(65535, 'a') + QByteArray(2, '\0');
    const std::vector<Case> cases{
        {"65,537 bytes", Uint32Bytes(uint32_t(tooLong.size())) + tooLong},
        {"no closing empty text", Uint32Bytes(8) + QByteArray("prog\0abc", 8)},
        {"empty list", Uint32Bytes(2) + QByteArray("\0\0", 2)},
        {"more bytes than announced", Uint32Bytes(6) + QByteArray("prog\0\0extra", 11)},
    };
    for (const Case &c : cases) {
        QByteArray received;
        ASSERT_TRUE(SendRaw(query, c.Rest, &received)) << c.Name;
        EXPECT_TRUE(received.isEmpty()) << c.Name << ": acknowledged";
    }
    // A stranger that does not know the query gets no answer.
    QByteArray received;
    EXPECT_FALSE(SendRaw(Uint32Bytes(0x12345678), {}, &received));

    // Nothing was delivered, and the instance still serves.
    QTest::qWait(200);
    first.waitForReadyRead(100);
    EXPECT_FALSE(first.canReadLine()) << first.readLine().toStdString();
    EXPECT_EQ(first.state(), QProcess::Running);
    EXPECT_EQ(RunLater({QStringLiteral("/b.mid")}), 0);
    EXPECT_EQ(NextLine(first), QStringLiteral("received 1\t%1\t/b.mid").arg(ProbePath()));
}

TEST_F(RunOnceProcesses, WithoutAnAnsweringInstanceALaterStartEndsWithoutHandingOver)
{
    // A lock held by a live process that serves nothing: this test process.
    const QByteArray oldRuntime = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(FRuntime.path()));
    TRunOnce silent(nullptr, QStringLiteral("runOnceProbe"));
    qputenv("XDG_RUNTIME_DIR", oldRuntime);
    QLockFile lock(silent.LockFileName());
    ASSERT_TRUE(lock.tryLock(0));

    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(RunLater({QStringLiteral("/c.mid")}), 3);
    EXPECT_LT(timer.elapsed(), 5000);
}
