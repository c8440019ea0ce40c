// SPDX-License-Identifier: GPL-3.0-or-later
// One open key of the user's settings store, with typed reads that fall back
// to a caller's default and typed writes that raise on failure.
//
// The store is one INI file per user, read and written through QSettings:
//     $XDG_CONFIG_HOME/Vantrel/Quarvel.conf
// or, when XDG_CONFIG_HOME is unset, empty or relative,
//     ~/.config/Vantrel/Quarvel.conf
// The location is looked up each time a TReg is made, so a change of
// XDG_CONFIG_HOME takes effect for the next key opened.
//
// Key paths are separated by backslashes or slashes
// ("Software\Vantrel\Quarvel 3\Properties"); each part becomes a QSettings
// group. Value names may hold any character, slashes and backslashes
// included (they are escaped so that they never open a group).
// Integers are stored as decimal text, Booleans as the integers 0 and 1,
// strings as given. A key exists once it holds a value or a subkey, or once it
// has been created empty; an empty key is kept by a hidden marker entry.
//
// Failures raise EQuarvel with messages that name the settings file (the
// key path means nothing to a user looking at a file):
//     Error <code> opening "<key path>" in the settings file <file> (<reason>)
//     Error <code> writing "<value name>" in the settings file <file> (<reason>)
//     Error <code> deleting "<value name>" in the settings file <file> (<reason>)
// with the error codes below and the reasons "not found", "the file cannot
// be read or written" and "the file cannot be parsed".
// Reads never raise. A file that could not be read or parsed is never
// written, so that a damaged or unreadable file is not replaced by a partial
// copy; SetAsideDamagedFile moves such a file out of the way at start-up.
//
// Names are compared with their letter case. A TReg is used by one thread at
// a time; separate TRegs may be used from separate threads.
#pragma once

#include <QString>
#include <QVariant>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class QSettings;

// The root the key path starts from. Every setting of the program belongs to
// the current user.
enum class TRegRoot { CurrentUser };

class TReg
{
public:
    // Error codes in the messages (the errno values of the same meaning).
    static constexpr int ErrorNotFound = 2;   // ENOENT: no such key or value
    static constexpr int ErrorIO = 5;         // EIO: the file could not be parsed
    static constexpr int ErrorAccess = 13;    // EACCES: the file cannot be read or written

    // Opens the key; with canCreate the key (and the keys above it) is
    // created when missing, otherwise a missing key raises
    // "Error 2 opening registry key <keyPath>".
    TReg(TRegRoot root, const QString &keyPath, bool canCreate);
    ~TReg();

    TReg(const TReg &) = delete;
    TReg &operator=(const TReg &) = delete;

    // Stores text as a string value.
    void WriteString(const QString &name, const QString &value);
    // The stored text, or defaultValue when the value is missing. An integer
    // value reads as its decimal text.
    QString ReadString(const QString &name, const QString &defaultValue) const;

    void WriteInteger(const QString &name, int32_t value);
    // The stored 32-bit integer, or defaultValue when the value is missing or
    // is not a decimal 32-bit number.
    int32_t ReadInteger(const QString &name, int32_t defaultValue) const;

    // Stored as the integer 1 or 0.
    void WriteBool(const QString &name, bool value);
    // Any non-zero integer reads as true ("true" and "false" are accepted
    // too); defaultValue when the value is missing or unreadable.
    bool ReadBool(const QString &name, bool defaultValue) const;

    // Removes the value; a missing value raises
    // "Error 2 deleting registry value <name>".
    void DeleteValue(const QString &name);

    // The key path as given at creation.
    const QString &KeyPath() const { return FKeyPath; }

    // The settings file the next TReg will open.
    static QString SettingsFileName();
    // When the settings file exists but cannot be parsed: renames it to the
    // same name with ".bad" added (replacing an older one), so that the
    // program starts from the defaults and the user keeps what was there,
    // and returns the message for the user, which names both files. Nothing
    // when the file is missing, readable, or cannot be read at all.
    static std::optional<QString> SetAsideDamagedFile();

private:
    QString Entry(const QString &name) const;
    bool KeyExists() const;
    void CreateKey();
    void CheckWritable(const char *action, const QString &subject) const;
    void Commit(const char *action, const QString &subject, const std::function<void()> &rollback);
    void Store(const char *action, const QString &subject, const QString &entry, const QVariant &value);

    QString FKeyPath;
    QString FGroup;   // the key path as a QSettings group, "" for the root
    std::unique_ptr<QSettings> FSettings;
    int FOpenStatus = 0;   // error code of reading the file at creation, 0 when read
};
