// SPDX-License-Identifier: GPL-3.0-or-later
// Makes the program run only once at a time per user, desktop (display)
// and settings folder. A later start hands its command line to the running
// instance, which raises its window and hears of it through OnOtherInstance;
// the later start then ends. A start on another display (DISPLAY, or
// WAYLAND_DISPLAY where it is set) or with another settings folder is a
// program of its own.
//
// How the instances find each other:
// - the folder: the user's runtime folder (XDG_RUNTIME_DIR) when it is a
//   private one (a folder, not a link, owned by the user, mode 0700);
//   otherwise "quarvel-<uid>" in the temporary folder, made with mode 0700
//   and checked the same way before use. Where neither passes, another user
//   could have made or entered the folder: the program then runs without
//   the guard.
// - the lock: a QLockFile "<NAME>-<uid>-<key>.lock" in that folder, held by
//   the running instance. A lock left behind by a crashed instance is
//   recognised as stale (its process is gone) and taken over, so it never
//   blocks a later start. key: 16 hexadecimal digits of a hash of the
//   display and the settings folder.
// - the channel: a QLocalServer "<NAME>-<uid>-<key>" in the same folder,
//   reachable by the user only. NAME is the program file's name without
//   folder, in upper case, so a copy under another name is a separate
//   program. Each side checks the other's user (SO_PEERCRED): the running
//   instance drops a connection from another user, and a later start that
//   finds the socket served by another user hands nothing over and runs
//   without the guard.
//
// The conversation, all integers 32-bit little-endian:
//   later start -> running: QueryMarker
//   running -> later start: QueryMarker            (within 1000 ms)
//   later start -> running: payload length, payload
//   running -> later start: one byte 1 once the payload was accepted
// The payload holds the later start's ParamStr(0) .. ParamStr(ParamCount),
// each followed by a zero byte, then one more zero byte. The running
// instance accepts at most MaxPayload bytes and refuses (drops the
// connection, nothing else happens) a payload that is longer, shorter than
// announced, or not exactly such a list of at least one text.
//
// User-interface thread only.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class QLocalServer;
class QLocalSocket;
class QLockFile;


class TRunOnce : public QObject
{
    Q_OBJECT

public:
    // paramCount: the other start's arguments, not counting its program
    // path; paramStr: its program path, then those arguments.
    using TOnOtherInstance = std::function<void(TRunOnce *sender, uint32_t paramCount, const QStringList &paramStr)>;

    static constexpr uint32_t QueryMarker = 0x4F524E56;   // "VNRO"
    static constexpr int MaxPayload = 65536;
    static constexpr int QueryTimeoutMs = 1000;

    // instanceName: empty for the upper-case program file name.
    explicit TRunOnce(QObject *parent = nullptr, const QString &instanceName = {});
    ~TRunOnce() override;

    // Takes the lock. True: this is the first instance, now serving later
    // starts. False: another instance runs; Hand over the command line and
    // end.
    bool Start();
    // The later start's part: waits 100 ms, asks the running instance and
    // hands it paramStr. True when the running instance accepted it.
    bool HandOver(const QStringList &paramStr);
    // After a HandOver that failed: false when the socket was served by
    // another user (this start should then run without the guard).
    bool PeerTrusted() const { return FPeerTrusted; }
    // Whether a folder may hold the lock and the socket: a folder (not a
    // link) owned by this user that nobody else may enter (mode 0700).
    static bool IsPrivateFolder(const QString &path);
    // The user at the other end of a connected local socket; -1 when it
    // cannot be told.
    static long long PeerUser(qintptr socketDescriptor);
    // The folder of the lock and the socket; empty when there is no private
    // one (the program then runs without the guard).
    const QString &RuntimeFolder() const { return FRuntimeFolder; }

    // The window raised and activated when a later start hands over.
    void SetOwnerWindow(QWidget *window) { FOwnerWindow = window; }
    const TOnOtherInstance &OnOtherInstance() const { return FOnOtherInstance; }
    void SetOnOtherInstance(TOnOtherInstance handler) { FOnOtherInstance = std::move(handler); }

    const QString &InstanceName() const { return FInstanceName; }
    bool IsFirstInstance() const { return FServer != nullptr; }
    QString LockFileName() const;
    // Full path of the local socket.
    QString ServerName() const;

    // The payload for paramStr, and its reading back: nullopt when it is not
    // a well-formed list of at least one text within MaxPayload bytes.
    static QByteArray EncodePayload(const QStringList &paramStr);
    static std::optional<QStringList> DecodePayload(const QByteArray &payload);

    // The command line of this start as a later start hands it over: the
    // program path, then the arguments, relative paths made absolute in the
    // current folder so that the running instance (whose folder may differ)
    // opens the file that was meant. Options ("-..." ) stay as given.
    static QStringList AbsoluteArguments(const QStringList &arguments);

private:
    void Serve();
    void Deliver(const QStringList &paramStr);

    QString FInstanceName;
    QString FRuntimeFolder;
    QString FKey;
    bool FPeerTrusted = true;
    std::unique_ptr<QLockFile> FLock;
    QLocalServer *FServer = nullptr;
    QPointer<QWidget> FOwnerWindow;
    TOnOtherInstance FOnOtherInstance;
    bool FDestroying = false;
};
