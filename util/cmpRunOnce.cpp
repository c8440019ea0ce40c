// SPDX-License-Identifier: GPL-3.0-or-later
#include "util/cmpRunOnce.h"

#include "util/Reg.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <QCryptographicHash>
#include <QtEndian>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <utility>

namespace {

// A connection that has not finished its conversation by then is dropped, so
// that a peer that stalls cannot hold the running instance's resources.
constexpr int ConnectionTimeoutMs = 5000;
constexpr int AcknowledgeTimeoutMs = 5000;
constexpr char Accepted = 1;

QByteArray Uint32Bytes(uint32_t value)
{
    QByteArray bytes(4, '\0');
    qToLittleEndian(value, bytes.data());
    return bytes;
}

uint32_t ReadUint32(const QByteArray &bytes)
{
    return qFromLittleEndian<uint32_t>(bytes.constData());
}

// Reads exactly count bytes before the deadline; nullopt when the peer went
// away or was too slow.
std::optional<QByteArray> ReadExactly(QLocalSocket &socket, qint64 count, QDeadlineTimer deadline)
{
    QByteArray data;
    while (data.size() < count) {
        if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(int(std::max<qint64>(0, deadline.remainingTime()))))
            return std::nullopt;
        data += socket.read(count - data.size());
        if (deadline.hasExpired() && data.size() < count)
            return std::nullopt;
    }
    return data;
}

// What the running instance has heard so far on one connection.
struct TConversation
{
    enum class TStage { Query, Length, Payload, Done } Stage = TStage::Query;
    QByteArray Buffer;
    qint64 Expected = 4;
};

} // namespace

namespace {

// The display this start shows its window on, in one spelling: ":0.0" and
// ":0" are the same X display.
QString DisplayName()
{
    const QString wayland = qEnvironmentVariable("WAYLAND_DISPLAY");
    if (!wayland.isEmpty())
        return QStringLiteral("wayland ") + wayland;
    QString x11 = qEnvironmentVariable("DISPLAY");
    const qsizetype colon = x11.lastIndexOf(QLatin1Char(':'));
    const qsizetype dot = x11.lastIndexOf(QLatin1Char('.'));
    if (colon >= 0 && dot > colon)
        x11.truncate(dot);
    return QStringLiteral("x11 ") + x11;
}

// The folder of the settings file, as one path for every spelling of it.
QString SettingsFolder()
{
    const QFileInfo folder(QFileInfo(TReg::SettingsFileName()).absolutePath());
    const QString canonical = folder.canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(folder.absoluteFilePath()) : canonical;
}

} // namespace

TRunOnce::TRunOnce(QObject *parent, const QString &instanceName) : QObject(parent)
{
    FInstanceName = instanceName.isEmpty() ? QFileInfo(QCoreApplication::applicationFilePath()).fileName().toUpper()
                                           : instanceName.toUpper();
    const QByteArray identity = (DisplayName() + QLatin1Char('\n') + SettingsFolder()).toUtf8();
    FKey = QString::fromLatin1(QCryptographicHash::hash(identity, QCryptographicHash::Sha256).toHex().left(16));

    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime) && IsPrivateFolder(runtime)) {
        FRuntimeFolder = runtime;
    } else {
        // A folder of this user's own in the shared temporary folder. One
        // that someone else made first, or opened to others, is not used.
        const QString own = QDir(QDir::tempPath()).filePath(QStringLiteral("quarvel-%1").arg(geteuid()));
        ::mkdir(QFile::encodeName(own).constData(), 0700);
        if (IsPrivateFolder(own))
            FRuntimeFolder = own;
    }
}

bool TRunOnce::IsPrivateFolder(const QString &path)
{
    struct stat st;
    return !path.isEmpty() && ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode) &&
           st.st_uid == geteuid() && (st.st_mode & 077) == 0;
}

long long TRunOnce::PeerUser(qintptr socketDescriptor)
{
    struct ucred credentials = {};
    socklen_t length = sizeof credentials;
    if (socketDescriptor < 0 ||
        ::getsockopt(int(socketDescriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 ||
        length != sizeof credentials)
        return -1;
    return credentials.uid;
}

TRunOnce::~TRunOnce()
{
    FDestroying = true;
    if (FServer)
        FServer->close();
    if (FLock)
        FLock->unlock();
}

QString TRunOnce::LockFileName() const
{
    return ServerName() + QStringLiteral(".lock");
}

QString TRunOnce::ServerName() const
{
    if (FRuntimeFolder.isEmpty())
        return {};
    return QDir(FRuntimeFolder).filePath(QStringLiteral("%1-%2-%3").arg(FInstanceName).arg(geteuid()).arg(FKey));
}

bool TRunOnce::Start()
{
    // Without a private folder the program runs unguarded.
    if (FRuntimeFolder.isEmpty())
        return true;
    FLock = std::make_unique<QLockFile>(LockFileName());
    // A running instance may hold the lock for days: only a lock whose
    // process has gone counts as stale, never an old one.
    FLock->setStaleLockTime(0);
    if (!FLock->tryLock(0)) {
        if (FLock->error() == QLockFile::LockFailedError)
            return false;
        // The runtime folder cannot hold the lock: run unguarded rather than
        // not at all.
        FLock.reset();
        return true;
    }
    Serve();
    return true;
}

void TRunOnce::Serve()
{
    // A socket file left by a crashed instance is ours to remove: the lock
    // says no other instance runs.
    QLocalServer::removeServer(ServerName());
    auto *server = new QLocalServer(this);
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(ServerName())) {
        delete server;
        return;
    }
    FServer = server;
    connect(FServer, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *socket = FServer->nextPendingConnection()) {
            auto conversation = std::make_shared<TConversation>();
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            // Only this user's own starts are heard.
            if (PeerUser(socket->socketDescriptor()) != (long long)geteuid()) {
                socket->abort();
                socket->deleteLater();
                continue;
            }
            QTimer::singleShot(ConnectionTimeoutMs, socket, [socket] { socket->abort(); });
            connect(socket, &QLocalSocket::readyRead, this, [this, socket, conversation] {
                using TStage = TConversation::TStage;
                while (conversation->Stage != TStage::Done && socket->bytesAvailable() > 0) {
                    conversation->Buffer += socket->read(conversation->Expected - conversation->Buffer.size());
                    if (conversation->Buffer.size() < conversation->Expected)
                        return;
                    const QByteArray part = std::exchange(conversation->Buffer, {});
                    switch (conversation->Stage) {
                    case TStage::Query:
                        if (ReadUint32(part) != QueryMarker) {
                            socket->abort();
                            return;
                        }
                        socket->write(Uint32Bytes(QueryMarker));
                        conversation->Stage = TStage::Length;
                        conversation->Expected = 4;
                        break;
                    case TStage::Length: {
                        const uint32_t length = ReadUint32(part);
                        if (length < 2 || length > uint32_t(MaxPayload)) {
                            socket->abort();
                            return;
                        }
                        conversation->Stage = TStage::Payload;
                        conversation->Expected = length;
                        break;
                    }
                    case TStage::Payload: {
                        std::optional<QStringList> paramStr = DecodePayload(part);
                        // Bytes beyond the announced length make the whole
                        // message suspect.
                        if (!paramStr || socket->bytesAvailable() > 0) {
                            socket->abort();
                            return;
                        }
                        conversation->Stage = TStage::Done;
                        socket->write(QByteArray(1, Accepted));
                        socket->flush();
                        // Handled from the event loop, not inside the
                        // socket's notification: the handler may ask the user
                        // to save, and an error it raises reaches the
                        // application's error display.
                        QMetaObject::invokeMethod(
                            this, [this, params = *paramStr] { Deliver(params); }, Qt::QueuedConnection);
                        return;
                    }
                    case TStage::Done:
                        return;
                    }
                }
            });
        }
    });
}

void TRunOnce::Deliver(const QStringList &paramStr)
{
    if (FOwnerWindow) {
        if (FOwnerWindow->isMinimized())
            FOwnerWindow->setWindowState(FOwnerWindow->windowState() & ~Qt::WindowMinimized);
        FOwnerWindow->show();
        FOwnerWindow->raise();
        FOwnerWindow->activateWindow();
    }
    if (FOnOtherInstance && !FDestroying)
        FOnOtherInstance(this, uint32_t(paramStr.size() - 1), paramStr);
}

bool TRunOnce::HandOver(const QStringList &paramStr)
{
    const QByteArray payload = EncodePayload(paramStr);
    if (payload.size() > MaxPayload)
        return false;
    // The running instance may only just have taken the lock.
    QThread::msleep(100);
    QLocalSocket socket;
    QDeadlineTimer queryDeadline(QueryTimeoutMs);
    socket.connectToServer(ServerName());
    if (!socket.waitForConnected(int(queryDeadline.remainingTime())))
        return false;
    // A socket served by another user is never told anything.
    if (PeerUser(socket.socketDescriptor()) != (long long)geteuid()) {
        FPeerTrusted = false;
        socket.abort();
        return false;
    }
    socket.write(Uint32Bytes(QueryMarker));
    std::optional<QByteArray> answer = ReadExactly(socket, 4, queryDeadline);
    if (!answer || ReadUint32(*answer) != QueryMarker)
        return false;
    socket.write(Uint32Bytes(uint32_t(payload.size())) + payload);
    if (!socket.waitForBytesWritten(AcknowledgeTimeoutMs))
        return false;
    std::optional<QByteArray> ack = ReadExactly(socket, 1, QDeadlineTimer(AcknowledgeTimeoutMs));
    socket.disconnectFromServer();
    return ack && ack->at(0) == Accepted;
}

QByteArray TRunOnce::EncodePayload(const QStringList &paramStr)
{
    QByteArray payload;
    for (const QString &text : paramStr) {
        // An empty text ends the list: what follows would never be read.
        if (text.isEmpty())
            break;
        payload += QFile::encodeName(text);
        payload += '\0';
    }
    payload += '\0';
    return payload;
}

std::optional<QStringList> TRunOnce::DecodePayload(const QByteArray &payload)
{
    if (payload.size() > MaxPayload)
        return std::nullopt;
    QStringList texts;
    qsizetype start = 0;
    while (true) {
        const qsizetype end = payload.indexOf('\0', start);
        if (end < 0)
            return std::nullopt;   // the list is not closed by an empty text
        if (end == start)
            break;
        texts.append(QFile::decodeName(payload.mid(start, end - start)));
        start = end + 1;
    }
    // Exactly the list: at least the program path, nothing after its end.
    if (texts.isEmpty() || start + 1 != payload.size())
        return std::nullopt;
    return texts;
}

QStringList TRunOnce::AbsoluteArguments(const QStringList &arguments)
{
    QStringList result;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &argument = arguments[i];
        if (i == 0 || argument.isEmpty() || argument.startsWith(QLatin1Char('-')))
            result.append(i == 0 ? QCoreApplication::applicationFilePath() : argument);
        else
            result.append(QFileInfo(argument).absoluteFilePath());
    }
    return result;
}
