// SPDX-License-Identifier: GPL-3.0-or-later
#include "util/Reg.h"

#include "model/unitExceptions.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <optional>

namespace {

// Entry name that keeps an empty key in the file. Escaped value names never
// contain a '%' that is not followed by two hex digits, so it cannot clash.
const QString KeyMarker = QStringLiteral("%key");
// Entry name of the unnamed value of a key, for the same reason.
const QString UnnamedValue = QStringLiteral("%unnamed");

// QSettings treats '/' and '\' as group separators; value names are device
// product names and may contain either.
QString EscapeValueName(const QString &name)
{
    if (name.isEmpty())
        return UnnamedValue;
    QString result;
    result.reserve(name.size());
    for (QChar c : name) {
        if (c == u'%')
            result += QStringLiteral("%25");
        else if (c == u'/')
            result += QStringLiteral("%2F");
        else if (c == u'\\')
            result += QStringLiteral("%5C");
        else
            result += c;
    }
    return result;
}

QString GroupOf(const QString &keyPath)
{
    QString path = keyPath;
    path.replace(u'\\', u'/');
    return path.split(u'/', Qt::SkipEmptyParts).join(u'/');
}

int StatusCode(QSettings::Status status)
{
    switch (status) {
    case QSettings::NoError:
        return 0;
    case QSettings::AccessError:
        return TReg::ErrorAccess;
    case QSettings::FormatError:
        return TReg::ErrorIO;
    }
    return TReg::ErrorIO;
}

QString Reason(int code)
{
    switch (code) {
    case TReg::ErrorNotFound:
        return QStringLiteral("not found");
    case TReg::ErrorAccess:
        return QStringLiteral("the file cannot be read or written");
    default:
        return QStringLiteral("the file cannot be parsed");
    }
}

// The messages name the settings file, which the user can find and mend,
// and the value or group concerned within it.
[[noreturn]] void RaiseError(const char *action, int code, const QString &subject)
{
    throw EQuarvel(QStringLiteral("Error %1 %2 \"%3\" in the settings file %4 (%5)")
                       .arg(code)
                       .arg(QString::fromLatin1(action), subject, TReg::SettingsFileName(), Reason(code))
                       .toStdString());
}

// The text an INI value holds. A value written by hand with unquoted commas
// comes back from QSettings as a list; it is shown as it was typed.
QString TextOf(const QVariant &value)
{
    if (value.typeId() == QMetaType::QStringList)
        return value.toStringList().join(QStringLiteral(", "));
    return value.toString();
}

// QSettings keeps files it has read in a cache and may answer from it
// without parsing again; a copy under a fresh name is parsed for certain.
bool CannotBeParsed(const QString &fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QTemporaryDir folder;
    QFile copy(folder.filePath(QStringLiteral("check.conf")));
    if (!folder.isValid() || !copy.open(QIODevice::WriteOnly) || copy.write(file.readAll()) < 0)
        return false;
    copy.close();
    return QSettings(copy.fileName(), QSettings::IniFormat).status() == QSettings::FormatError;
}

const char *const Opening = "opening";
const char *const Writing = "writing";
const char *const Deleting = "deleting";

} // namespace

QString TReg::SettingsFileName()
{
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is invalid and must be ignored.
    if (config.isEmpty() || QDir::isRelativePath(config))
        config = QDir::homePath() + QStringLiteral("/.config");
    return config + QStringLiteral("/Vantrel/Quarvel.conf");
}

std::optional<QString> TReg::SetAsideDamagedFile()
{
    const QString fileName = SettingsFileName();
    if (!QFileInfo(fileName).isFile())
        return std::nullopt;
    if (!CannotBeParsed(fileName))
        return std::nullopt;
    const QString keptName = fileName + QStringLiteral(".bad");
    QFile::remove(keptName);
    if (!QFile::rename(fileName, keptName))
        return QStringLiteral("The settings file %1 cannot be parsed and could not be set aside. "
                              "The default settings are used, and changes to them cannot be saved.")
            .arg(fileName);
    return QStringLiteral("The settings file %1 cannot be parsed. It has been kept as %2, "
                          "and the default settings are used.")
        .arg(fileName, keptName);
}

TReg::TReg(TRegRoot, const QString &keyPath, bool canCreate)
    : FKeyPath(keyPath),
      FGroup(GroupOf(keyPath)),
      FSettings(std::make_unique<QSettings>(SettingsFileName(), QSettings::IniFormat))
{
    FOpenStatus = StatusCode(FSettings->status());
    if (KeyExists())
        return;
    if (!canCreate)
        RaiseError(Opening, ErrorNotFound, FKeyPath);
    CreateKey();
}

TReg::~TReg() = default;

QString TReg::Entry(const QString &name) const
{
    const QString escaped = EscapeValueName(name);
    return FGroup.isEmpty() ? escaped : FGroup + u'/' + escaped;
}

bool TReg::KeyExists() const
{
    if (FGroup.isEmpty())
        return true;   // the root always exists
    FSettings->beginGroup(FGroup);
    const bool exists = !FSettings->childKeys().isEmpty() || !FSettings->childGroups().isEmpty();
    FSettings->endGroup();
    return exists;
}

void TReg::CreateKey()
{
    CheckWritable(Opening, FKeyPath);
    Store(Opening, FKeyPath, FGroup + u'/' + KeyMarker, 1);
}

// A file that could not be read or parsed at creation is left as it is:
// writing would replace it with only the part that was understood.
void TReg::CheckWritable(const char *action, const QString &subject) const
{
    if (FOpenStatus != 0)
        RaiseError(action, FOpenStatus, subject);
}

// Writes the pending change to the file. On failure the change is taken back
// in memory too, so that later reads in this process see what the file holds.
void TReg::Commit(const char *action, const QString &subject, const std::function<void()> &rollback)
{
    FSettings->sync();
    const int code = StatusCode(FSettings->status());
    if (code == 0)
        return;
    rollback();
    RaiseError(action, code, subject);
}

// Sets one entry and writes it, restoring its earlier state when that fails.
void TReg::Store(const char *action, const QString &subject, const QString &entry, const QVariant &value)
{
    std::optional<QVariant> previous;
    if (FSettings->contains(entry))
        previous = FSettings->value(entry);
    FSettings->setValue(entry, value);
    Commit(action, subject, [&] {
        if (previous)
            FSettings->setValue(entry, *previous);
        else
            FSettings->remove(entry);
    });
}

void TReg::WriteString(const QString &name, const QString &value)
{
    CheckWritable(Writing, name);
    Store(Writing, name, Entry(name), value);
}

QString TReg::ReadString(const QString &name, const QString &defaultValue) const
{
    const QString entry = Entry(name);
    if (!FSettings->contains(entry))
        return defaultValue;
    return TextOf(FSettings->value(entry));
}

void TReg::WriteInteger(const QString &name, int32_t value)
{
    CheckWritable(Writing, name);
    Store(Writing, name, Entry(name), static_cast<int>(value));
}

int32_t TReg::ReadInteger(const QString &name, int32_t defaultValue) const
{
    const QString entry = Entry(name);
    if (!FSettings->contains(entry))
        return defaultValue;
    const QVariant value = FSettings->value(entry);
    if (value.typeId() == QMetaType::QStringList)
        return defaultValue;
    bool ok = false;
    const int result = value.toString().trimmed().toInt(&ok, 10);
    return ok ? result : defaultValue;
}

void TReg::WriteBool(const QString &name, bool value)
{
    WriteInteger(name, value ? 1 : 0);
}

bool TReg::ReadBool(const QString &name, bool defaultValue) const
{
    const QString entry = Entry(name);
    if (!FSettings->contains(entry))
        return defaultValue;
    const QString text = TextOf(FSettings->value(entry)).trimmed();
    if (text.compare(QStringLiteral("true"), Qt::CaseInsensitive) == 0)
        return true;
    if (text.compare(QStringLiteral("false"), Qt::CaseInsensitive) == 0)
        return false;
    bool ok = false;
    const int number = text.toInt(&ok, 10);
    return ok ? number != 0 : defaultValue;
}

void TReg::DeleteValue(const QString &name)
{
    const QString entry = Entry(name);
    if (!FSettings->contains(entry))
        RaiseError(Deleting, ErrorNotFound, name);
    CheckWritable(Deleting, name);
    const QVariant previous = FSettings->value(entry);
    FSettings->remove(entry);
    // The key itself stays, as it would if it had been created empty.
    const QString marker = FGroup + u'/' + KeyMarker;
    const bool addMarker = !FGroup.isEmpty() && !KeyExists();
    if (addMarker)
        FSettings->setValue(marker, 1);
    Commit(Deleting, name, [&] {
        FSettings->setValue(entry, previous);
        if (addMarker)
            FSettings->remove(marker);
    });
}
