// SPDX-License-Identifier: GPL-3.0-or-later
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

#include <cstring>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>

#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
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

    // The environment of a start: the test's runtime folder, offscreen,
    // then changes (an empty value removes the variable).
    QProcessEnvironment Environment(const std::map<QString, QString> &changes = {}) const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), FRuntime.path());
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        for (const auto &[name, value] : changes) {
            if (value.isEmpty())
                environment.remove(name);
            else
                environment.insert(name, value);
        }
        return environment;
    }

    // What the guard of a start with the given changes to the environment
    // would use, worked out in this process under that environment.
    template <class TResult>
    TResult WithGuard(const std::map<QString, QString> &changes, const std::function<TResult(TRunOnce &)> &look) const
    {
        const QProcessEnvironment wanted = Environment(changes);
        std::map<QString, std::optional<QByteArray>> saved;
        for (const QString &name : {QStringLiteral("XDG_RUNTIME_DIR"), QStringLiteral("DISPLAY"),
                                    QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("XDG_CONFIG_HOME"),
                                    QStringLiteral("TMPDIR")}) {
            const QByteArray key = name.toLocal8Bit();
            saved[name] = qEnvironmentVariableIsSet(key) ? std::optional(qgetenv(key)) : std::nullopt;
            if (wanted.contains(name))
                qputenv(key, wanted.value(name).toLocal8Bit());
            else
                qunsetenv(key);
        }
        TRunOnce guard(nullptr, QStringLiteral("runOnceProbe"));
        TResult result = look(guard);
        for (const auto &[name, value] : saved) {
            if (value)
                qputenv(name.toLocal8Bit(), *value);
            else
                qunsetenv(name.toLocal8Bit());
        }
        return result;
    }

    QString ServerName(const std::map<QString, QString> &changes = {}) const
    {
        return WithGuard<QString>(changes, [](TRunOnce &guard) { return guard.ServerName(); });
    }

    QProcess &Launch(const QStringList &arguments, const QString &workingFolder = {},
                     const std::map<QString, QString> &changes = {})
    {
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(Environment(changes));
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

    QProcess &StartFirst(const std::map<QString, QString> &changes = {})
    {
        QProcess &first = Launch({}, {}, changes);
        EXPECT_EQ(NextLine(first), QStringLiteral("serving"));
        return first;
    }

    // Starts a later instance and waits for its end; its exit status.
    int RunLater(const QStringList &arguments, const QString &workingFolder = {},
                 const std::map<QString, QString> &changes = {})
    {
        QProcess &later = Launch(arguments, workingFolder, changes);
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
    ASSERT_TRUE(QFile::exists(ServerName() + QStringLiteral(".lock")));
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
    QLockFile lock(ServerName() + QStringLiteral(".lock"));
    ASSERT_TRUE(lock.tryLock(0));

    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(RunLater({QStringLiteral("/c.mid")}), 3);
    EXPECT_LT(timer.elapsed(), 5000);
}

// One program per desktop and settings folder: a start on another display
// or with another settings folder runs on its own; the same display spelt
// with its screen number hands over.
TEST_F(RunOnceProcesses, AStartOnAnotherDisplayOrWithOtherSettingsIsAProgramOfItsOwn)
{
    QTemporaryDir configA, configB;
    const std::map<QString, QString> home{{QStringLiteral("DISPLAY"), QStringLiteral(":71")},
                                          {QStringLiteral("WAYLAND_DISPLAY"), QString()},
                                          {QStringLiteral("XDG_CONFIG_HOME"), configA.path()}};
    QProcess &first = StartFirst(home);

    struct Case
    {
        const char *Name;
        std::map<QString, QString> Changes;
    };
    const std::vector<Case> elsewhere{
        {"another X display", {{QStringLiteral("DISPLAY"), QStringLiteral(":72")}}},
        {"a Wayland display", {{QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("wayland-7")}}},
        {"another settings folder", {{QStringLiteral("XDG_CONFIG_HOME"), configB.path()}}},
    };
    for (const Case &c : elsewhere) {
        std::map<QString, QString> changes = home;
        for (const auto &[name, value] : c.Changes)
            changes[name] = value;
        QProcess &other = Launch({QStringLiteral("/other.mid")}, {}, changes);
        EXPECT_EQ(NextLine(other), QStringLiteral("serving")) << c.Name;
        EXPECT_EQ(other.state(), QProcess::Running) << c.Name;
        other.kill();
        other.waitForFinished(5000);
    }
    first.waitForReadyRead(200);
    EXPECT_FALSE(first.canReadLine()) << first.readLine().toStdString();

    std::map<QString, QString> sameScreen = home;
    sameScreen[QStringLiteral("DISPLAY")] = QStringLiteral(":71.0");
    EXPECT_EQ(RunLater({QStringLiteral("/same.mid")}, {}, sameScreen), 0);
    EXPECT_EQ(NextLine(first), QStringLiteral("received 1\t%1\t/same.mid").arg(ProbePath()));
}

// Where the runtime folder is open to others, the guard makes a folder of
// its own (mode 0700) in the temporary folder and puts nothing into the
// open one.
TEST_F(RunOnceProcesses, WithoutAPrivateRuntimeFolderTheGuardUsesAFolderOfItsOwn)
{
    QTemporaryDir shared, temporary;
    ASSERT_TRUE(QFile::setPermissions(shared.path(), QFileDevice::Permissions(0x7777)));
    const std::map<QString, QString> changes{{QStringLiteral("XDG_RUNTIME_DIR"), shared.path()},
                                             {QStringLiteral("TMPDIR"), temporary.path()}};
    QProcess &first = StartFirst(changes);
    const QString own = QDir(temporary.path()).filePath(QStringLiteral("quarvel-%1").arg(geteuid()));
    struct stat st = {};
    ASSERT_EQ(::lstat(QFile::encodeName(own).constData(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(ServerName(changes), QDir(own).filePath(QFileInfo(ServerName(changes)).fileName()));
    EXPECT_TRUE(QFile::exists(ServerName(changes)));
    EXPECT_TRUE(QDir(shared.path()).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
    EXPECT_EQ(RunLater({QStringLiteral("/d.mid")}, {}, changes), 0);
    EXPECT_EQ(NextLine(first), QStringLiteral("received 1\t%1\t/d.mid").arg(ProbePath()));
}

// A folder of the guard's name that another user made, or that is open to
// others, is never used: every start runs without the guard.
TEST_F(RunOnceProcesses, AFolderSomeoneElseCouldHaveMadeIsNeverUsed)
{
    QTemporaryDir shared, temporary;
    ASSERT_TRUE(QFile::setPermissions(shared.path(), QFileDevice::Permissions(0x7777)));
    const std::map<QString, QString> changes{{QStringLiteral("XDG_RUNTIME_DIR"), shared.path()},
                                             {QStringLiteral("TMPDIR"), temporary.path()}};
    const QByteArray planted = QFile::encodeName(QDir(temporary.path()).filePath(QStringLiteral("quarvel-%1").arg(geteuid())));
    ASSERT_EQ(::mkdir(planted.constData(), 0700), 0);
    std::vector<std::pair<const char *, std::function<bool()>>> plants{
        {"open to others", [&] { return ::chmod(planted.constData(), 0777) == 0; }}};
    if (geteuid() == 0)
        plants.push_back({"another user's", [&] {
                              return ::chmod(planted.constData(), 0700) == 0 && ::chown(planted.constData(), 65534, 65534) == 0;
                          }});
    for (auto &[name, plant] : plants) {
        ASSERT_TRUE(plant()) << name;
        EXPECT_TRUE(ServerName(changes).isEmpty()) << name;
        QProcess &first = Launch({}, {}, changes);
        EXPECT_EQ(NextLine(first), QStringLiteral("unguarded")) << name;
        QProcess &later = Launch({QStringLiteral("/e.mid")}, {}, changes);
        EXPECT_EQ(NextLine(later), QStringLiteral("unguarded")) << name;
        first.waitForReadyRead(100);
        EXPECT_FALSE(first.canReadLine()) << name;
        first.kill();
        later.kill();
        first.waitForFinished(5000);
        later.waitForFinished(5000);
    }
    if (geteuid() == 0)
        ::chown(planted.constData(), 0, 0);
}

namespace {

// Runs body in a child process as the user "nobody"; its exit status, or
// -1 when it did not end within ten seconds.
int AsNobody(const std::function<int()> &body)
{
    const pid_t child = fork();
    if (child == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(90);
        _exit(body());
    }
    // A process descriptor becomes readable when the child ends, so the
    // wait is for that event, bounded, rather than a poll of its status.
    const int handle = int(syscall(SYS_pidfd_open, child, 0));
    pollfd ended{handle, POLLIN, 0};
    const bool endedInTime = handle >= 0 && poll(&ended, 1, 10000) == 1;
    if (handle >= 0)
        close(handle);
    if (!endedInTime)
        kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    if (!endedInTime)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
}

sockaddr_un Address(const QByteArray &path)
{
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), size_t(std::min<qsizetype>(path.size(), sizeof address.sun_path - 1)));
    return address;
}

} // namespace

// Another user (root lets the test be one) who plants a listening socket
// under the guard's name hears nothing: the later start sees whose socket
// it is and runs on its own. And a connection from another user to the
// running instance is dropped unanswered.
TEST_F(RunOnceProcesses, EachSideChecksTheOthersUser)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    QTemporaryDir open;
    ASSERT_TRUE(QFile::setPermissions(open.path(), QFileDevice::Permissions(0x7777)));
    const QByteArray plantedSocket = QFile::encodeName(QDir(open.path()).filePath(QStringLiteral("s")));

    // The stranger's server: says "listening" through the pipe, then
    // reports how many bytes the one connection it takes brought.
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    const sockaddr_un address = Address(plantedSocket);
    const pid_t stranger = fork();
    ASSERT_GE(stranger, 0);
    if (stranger == 0) {
        ::close(report[0]);
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(90);
        const int server = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (::bind(server, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0 || ::listen(server, 4) != 0)
            _exit(91);
        char ready = 'L';
        (void)!::write(report[1], &ready, 1);
        const int peer = ::accept(server, nullptr, nullptr);
        timeval wait = {2, 0};
        ::setsockopt(peer, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        char buffer[64];
        const ssize_t got = peer >= 0 ? ::read(peer, buffer, sizeof buffer) : -1;
        const char heard = got > 0 ? 'H' : 'N';
        (void)!::write(report[1], &heard, 1);
        _exit(0);
    }
    ::close(report[1]);
    char ready = 0;
    ASSERT_EQ(::read(report[0], &ready, 1), 1);
    ASSERT_EQ(ready, 'L');
    // Planted under the guard's name in the user's own folder, with a lock
    // naming a live process (this one).
    ASSERT_EQ(::rename(plantedSocket.constData(), QFile::encodeName(ServerName()).constData()), 0);
    QLockFile lock(ServerName() + QStringLiteral(".lock"));
    ASSERT_TRUE(lock.tryLock(0));
    QProcess &victim = Launch({QStringLiteral("/secret/song.mid")});
    EXPECT_EQ(NextLine(victim), QStringLiteral("unguarded"));
    char heard = 0;
    EXPECT_EQ(::read(report[0], &heard, 1), 1);
    EXPECT_EQ(heard, 'N') << "the later start spoke to the stranger's socket";
    ::close(report[0]);
    waitpid(stranger, nullptr, 0);
    victim.kill();
    victim.waitForFinished(5000);
    lock.unlock();
    QFile::remove(ServerName());

    // The running instance drops a stranger's connection: reached through
    // a second name of its socket, opened to everyone for the test.
    QProcess &first = StartFirst();
    const QByteArray second = QFile::encodeName(QDir(open.path()).filePath(QStringLiteral("t")));
    ASSERT_EQ(::link(QFile::encodeName(ServerName()).constData(), second.constData()), 0);
    ASSERT_EQ(::chmod(second.constData(), 0777), 0);
    // Made before the fork: the child only makes system calls.
    const QByteArray query = Uint32Bytes(TRunOnce::QueryMarker);
    const sockaddr_un secondAddress = Address(second);
    const int answered = AsNobody([&] {
        const int client = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (::connect(client, reinterpret_cast<const sockaddr *>(&secondAddress), sizeof secondAddress) != 0)
            return 92;
        // The instance may already have dropped the connection; a refused
        // write is then the answer, not a signal that ends the child.
        if (::send(client, query.constData(), 4, MSG_NOSIGNAL) != 4)
            return 0;
        timeval wait = {2, 0};
        ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        char buffer[4];
        return ::read(client, buffer, 4) > 0 ? 1 : 0;
    });
    EXPECT_EQ(answered, 0) << "the running instance answered another user";
    EXPECT_EQ(first.state(), QProcess::Running);
    EXPECT_EQ(RunLater({QStringLiteral("/f.mid")}), 0);
    EXPECT_EQ(NextLine(first), QStringLiteral("received 1\t%1\t/f.mid").arg(ProbePath()));
}
