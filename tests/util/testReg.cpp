// SPDX-License-Identifier: GPL-3.0-or-later
// The settings store: typed values survive a trip through the file, missing
// values give the caller's default, keys behave like registry keys, and
// failures carry the program's messages.
#include "util/Reg.h"

#include "model/unitExceptions.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <climits>
#include <functional>

namespace {

// Runs TReg, a store of named values under registry-style keys, against real settings files in
// temporary folders. XDG_CONFIG_HOME is the state that fixture, tests and store share: it decides
// which file a TReg works on, so it has to be set before the TReg is built. Tests of what reaches
// the disk write through one TReg, copy the file to a second folder and read it back through
// another TReg. Tests of failures catch EQuarvel and compare its whole message with text built
// around the file in the first folder.
const QString PropertiesKey = QStringLiteral("Software\\Vantrel\\Quarvel 3\\Properties");

// Points the store at a fresh configuration folder for each test.
class RegTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Kept apart from the value because qgetenv gives an empty array both for an unset
        // variable and for one set to nothing.
        FHadConfigHome = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
        FOldConfigHome = qgetenv("XDG_CONFIG_HOME");
        // The old setting is saved before this check because googletest calls TearDown even when
        // SetUp fails fatally. With the order reversed, a failure here would make TearDown unset a
        // variable that had been set.
        ASSERT_TRUE(FConfig.isValid());
        UseConfigHome(FConfig.path());
    }

    // The environment belongs to the whole process, so without this step later tests would inherit
    // a path to a folder that is removed together with the fixture.
    void TearDown() override
    {
        if (FHadConfigHome)
            qputenv("XDG_CONFIG_HOME", FOldConfigHome);
        else
            qunsetenv("XDG_CONFIG_HOME");
    }

    // Affects only stores created afterwards. encodeName turns the path into the 8-bit form used
    // for file names, which is what an environment variable holds.
    static void UseConfigHome(const QString &path) { qputenv("XDG_CONFIG_HOME", QFile::encodeName(path)); }

    // Stays with FConfig even while the store is pointed at another folder, so Failure texts fit
    // only while XDG_CONFIG_HOME names FConfig.
    QString FileName() const { return FConfig.path() + QStringLiteral("/Vantrel/Quarvel.conf"); }

    // A failure's message: it names the settings file, not a registry key.
    std::string Failure(int code, const char *action, const char *subject, const char *reason) const
    {
        // The code goes in first. The other four texts are then replaced in a single pass, so a
        // percent sign inside a value name or path is not taken for a placeholder. Failure(2,
        // "deleting", "Once", "not found") starts with: Error 2 deleting "Once" in the settings
        // file.
        return QStringLiteral("Error %1 %2 \"%3\" in the settings file %4 (%5)")
            .arg(code)
            .arg(QString::fromLatin1(action), QString::fromUtf8(subject), FileName(), QString::fromLatin1(reason))
            .toStdString();
    }

    // Copies the settings file into a second folder and points the store at
    // it. The copy has a name this process has never opened, so what is read
    // from it comes from the file and not from QSettings' in-memory cache.
    void ReopenFromCopy()
    {
        // A fatal assertion returns from this helper only, so the calling test then goes on with
        // the store still pointed at the first folder.
        ASSERT_TRUE(FCopy.isValid());
        ASSERT_TRUE(QDir().mkpath(FCopy.path() + QStringLiteral("/Vantrel")));
        // QFile::copy does not overwrite, so a test that calls this helper twice has to remove the
        // earlier copy in between.
        ASSERT_TRUE(QFile::copy(FileName(), FCopy.path() + QStringLiteral("/Vantrel/Quarvel.conf")));
        UseConfigHome(FCopy.path());
    }

    // Both folders are deleted with their contents when the fixture is destroyed, which happens
    // after TearDown.
    QTemporaryDir FConfig;
    QTemporaryDir FCopy;
    bool FHadConfigHome = false;
    QByteArray FOldConfigHome;
};

// Runs f and returns the message of the EQuarvel it raises ("" if none).
std::string MessageOf(const std::function<void()> &f)
{
    // Only EQuarvel is caught; another exception type passes through and fails the test.
    try {
        f();
    } catch (const EQuarvel &e) {
        return e.Message();
    }
    // No real failure text is empty, so comparing this result with Failure also catches a call
    // that wrongly succeeds.
    return {};
}

QByteArray ReadAll(const QString &fileName)
{
    // Opened without the Text flag, so the bytes come back exactly as stored. A file that cannot
    // be opened gives the same empty result as an empty one.
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

TEST_F(RegTest, FileLandsUnderXdgConfigHome)
{
    // The name is available before the file or its folder exists.
    EXPECT_EQ(TReg::SettingsFileName(), FileName());
    {
        // The inner scope ends the store before the file is looked at from outside.
        TReg reg(TRegRoot::CurrentUser, PropertiesKey, true);
        reg.WriteInteger(QStringLiteral("Drag Note Volume"), 64);
    }
    ASSERT_TRUE(QFileInfo::exists(FileName()));
    // Plain QSettings sees the backslash path as nested groups.
    QSettings plain(FileName(), QSettings::IniFormat);
    EXPECT_EQ(plain.value(QStringLiteral("Software/Vantrel/Quarvel 3/Properties/Drag Note Volume")).toInt(), 64);
}

TEST_F(RegTest, LocationFollowsTheEnvironmentAtEachCreation)
{
    {
        TReg reg(TRegRoot::CurrentUser, PropertiesKey, true);
        reg.WriteString(QStringLiteral("Where"), QStringLiteral("first"));
    }
    QTemporaryDir other;
    ASSERT_TRUE(other.isValid());
    // Switches folders in mid-test; the next TReg has to look up the variable again instead of
    // keeping the earlier location.
    UseConfigHome(other.path());
    {
        TReg reg(TRegRoot::CurrentUser, PropertiesKey, true);
        // "first" here would mean that the second store still read the first folder's file.
        EXPECT_EQ(reg.ReadString(QStringLiteral("Where"), QStringLiteral("none")), QStringLiteral("none"));
    }
    // Nothing was written in this folder, so the file comes from opening the key with the create
    // flag alone.
    EXPECT_TRUE(QFileInfo::exists(other.path() + QStringLiteral("/Vantrel/Quarvel.conf")));
    // Going back shows that the first file kept its value while the store worked elsewhere.
    UseConfigHome(FConfig.path());
    TReg reg(TRegRoot::CurrentUser, PropertiesKey, true);
    EXPECT_EQ(reg.ReadString(QStringLiteral("Where"), QStringLiteral("none")), QStringLiteral("first"));
}

TEST_F(RegTest, WithoutXdgConfigHomeTheHomeConfigFolderIsUsed)
{
    qunsetenv("XDG_CONFIG_HOME");
    // Only the name is asked for. Building a TReg here would work on the real settings of whoever
    // runs the tests.
    EXPECT_EQ(TReg::SettingsFileName(), QDir::homePath() + QStringLiteral("/.config/Vantrel/Quarvel.conf"));
    // The XDG rules accept absolute paths only, so a relative one has to count as not set.
    qputenv("XDG_CONFIG_HOME", "relative/path");
    EXPECT_EQ(TReg::SettingsFileName(), QDir::homePath() + QStringLiteral("/.config/Vantrel/Quarvel.conf"));
}

TEST_F(RegTest, StringsSurviveTheFile)
{
    // Most of these texts collide with the INI syntax or with QSettings' own notation: commas
    // separate list items, a leading @ marks a special value, outer blanks are dropped unless
    // quoted, and a semicolon starts a comment.
    const QString texts[] = {
        QString(),
        QStringLiteral("General Midi.qvi"),
        QString(300, u'x'),
        QStringLiteral("/home/user/My Songs/"),
        QStringLiteral("a, b,c"),
        QStringLiteral("\"quoted\" and 'single'"),
        QStringLiteral("back\\slash"),
        QStringLiteral("  padded  "),
        QStringLiteral("@Variant(looks special)"),
        QStringLiteral("Gr\u00FC\u00DFe \u266A"),
        QStringLiteral("line\nbreak\ttab"),
        QStringLiteral("semi;colon=equals#hash[section]"),
    };
    {
        TReg reg(TRegRoot::CurrentUser, PropertiesKey, true);
        // Names the values by position, Value 0 to Value 11. The reading loop counts in the same
        // order, so both loops must walk the same array.
        int i = 0;
        for (const QString &text : texts)
            reg.WriteString(QStringLiteral("Value %1").arg(i++), text);
    }
    ReopenFromCopy();
    // Opened without the create flag, so this line also requires the key itself to be in the
    // copied file.
    TReg reg(TRegRoot::CurrentUser, PropertiesKey, false);
    int i = 0;
    for (const QString &text : texts) {
        SCOPED_TRACE(text.toStdString());
        // "default" is not among the texts, so a lost value cannot pass for a stored one. A null
        // QString equals an empty one, which lets the first entry match.
        EXPECT_EQ(reg.ReadString(QStringLiteral("Value %1").arg(i++), QStringLiteral("default")), text);
    }
}

TEST_F(RegTest, EmptyStringIsAValueNotAMissingOne)
{
    TReg reg(TRegRoot::CurrentUser, PropertiesKey, true);
    reg.WriteString(QStringLiteral("Empty"), QString());
    EXPECT_EQ(reg.ReadString(QStringLiteral("Empty"), QStringLiteral("default")), QString());
    // Deleting a missing value raises, so silence here proves that the empty text was really
    // stored.
    EXPECT_NO_THROW(reg.DeleteValue(QStringLiteral("Empty")));
}

TEST_F(RegTest, IntegersSurviveTheFile)
{
    // The last two are the ends of the 32-bit range, 2147483647 and -2147483648, where a narrower
    // or unsigned conversion would show.
    const int32_t numbers[] = {0, 1, -1, 64, 127, INT32_MAX, INT32_MIN};
    {
        TReg reg(TRegRoot::CurrentUser, PropertiesKey, true);
        int i = 0;
        for (int32_t n : numbers)
            reg.WriteInteger(QStringLiteral("Number %1").arg(i++), n);
    }
    ReopenFromCopy();
    TReg reg(TRegRoot::CurrentUser, PropertiesKey, false);
    int i = 0;
    for (int32_t n : numbers) {
        SCOPED_TRACE(n);
        // 12345 is not in the array, so getting it back would mean that the value was missing or
        // unreadable.
        EXPECT_EQ(reg.ReadInteger(QStringLiteral("Number %1").arg(i++), 12345), n);
    }
}

TEST_F(RegTest, BooleansAreStoredAsZeroAndOne)
{
    {
        TReg reg(TRegRoot::CurrentUser, PropertiesKey, true);
        reg.WriteBool(QStringLiteral("Show Hints"), true);
        reg.WriteBool(QStringLiteral("Auto Synchronize"), false);
        reg.WriteInteger(QStringLiteral("Seven"), 7);
        reg.WriteInteger(QStringLiteral("Minus"), -1);
    }
    ReopenFromCopy();
    TReg reg(TRegRoot::CurrentUser, PropertiesKey, false);
    // The default 99 is neither 0 nor 1, so the answer has to come from the file.
    EXPECT_EQ(reg.ReadInteger(QStringLiteral("Show Hints"), 99), 1);
    EXPECT_EQ(reg.ReadInteger(QStringLiteral("Auto Synchronize"), 99), 0);
    // Each default is the opposite of the expected answer, so falling back to it would fail the
    // check.
    EXPECT_TRUE(reg.ReadBool(QStringLiteral("Show Hints"), false));
    EXPECT_FALSE(reg.ReadBool(QStringLiteral("Auto Synchronize"), true));
    // Any non-zero integer reads as true.
    EXPECT_TRUE(reg.ReadBool(QStringLiteral("Seven"), false));
    EXPECT_TRUE(reg.ReadBool(QStringLiteral("Minus"), false));
}

TEST_F(RegTest, MissingValuesGiveTheDefault)
{
    // The key exists and only the values are missing; a missing key is a different case, which
    // raises on opening.
    TReg reg(TRegRoot::CurrentUser, PropertiesKey, true);
    EXPECT_EQ(reg.ReadString(QStringLiteral("Missing"), QStringLiteral("fallback")), QStringLiteral("fallback"));
    EXPECT_EQ(reg.ReadInteger(QStringLiteral("Missing"), 64), 64);
    // Asked with both defaults, since a fixed answer would satisfy one of the two checks.
    EXPECT_TRUE(reg.ReadBool(QStringLiteral("Missing"), true));
    EXPECT_FALSE(reg.ReadBool(QStringLiteral("Missing"), false));
}

// The file is text, so a value is readable as another type when its text
// allows it; otherwise the default comes back.
TEST_F(RegTest, ReadingAsAnotherType)
{
    TReg reg(TRegRoot::CurrentUser, PropertiesKey, true);
    reg.WriteInteger(QStringLiteral("Number"), 42);
    reg.WriteString(QStringLiteral("Digits"), QStringLiteral("123"));
    reg.WriteString(QStringLiteral("Word"), QStringLiteral("abc"));
    // 4294967296 is 2 to the power of 32. Cut down to 32 bits it would read as 0; the default -7
    // shows that the range is checked instead.
    reg.WriteString(QStringLiteral("Huge"), QStringLiteral("4294967296"));
    EXPECT_EQ(reg.ReadString(QStringLiteral("Number"), QString()), QStringLiteral("42"));
    EXPECT_EQ(reg.ReadInteger(QStringLiteral("Digits"), -7), 123);
    EXPECT_EQ(reg.ReadInteger(QStringLiteral("Word"), -7), -7);
    EXPECT_EQ(reg.ReadInteger(QStringLiteral("Huge"), -7), -7);
    EXPECT_TRUE(reg.ReadBool(QStringLiteral("Word"), true));
    EXPECT_FALSE(reg.ReadBool(QStringLiteral("Word"), false));
}

TEST_F(RegTest, HandEditedValuesAreUnderstood)
{
    // QFile creates a file but not its folders, and no TReg has run yet to make them.
    ASSERT_TRUE(QDir().mkpath(FConfig.path() + QStringLiteral("/Vantrel")));
    QFile file(FileName());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // In QSettings' INI form the first part of a key is the section, the other parts are joined by
    // backslashes and a blank is written as %20. The values are spelt as a person might: words for
    // booleans, blanks around a number and a comma without quotes.
    file.write("[Software]\n"
               "Vantrel\\Quarvel%203\\Properties\\Show%20Hints=false\n"
               "Vantrel\\Quarvel%203\\Properties\\Initial%20Tracksheet=true\n"
               "Vantrel\\Quarvel%203\\Properties\\Drag%20Note%20Volume= 50 \n"
               "Vantrel\\Quarvel%203\\Directories\\MIDI%20File%20Path=/home/u/a, b/\n");
    // Closing flushes the text to disk before the store reads it.
    file.close();
    // The key was never created through TReg; having values below it is enough for opening without
    // the create flag.
    TReg properties(TRegRoot::CurrentUser, PropertiesKey, false);
    EXPECT_FALSE(properties.ReadBool(QStringLiteral("Show Hints"), true));
    EXPECT_TRUE(properties.ReadBool(QStringLiteral("Initial Tracksheet"), false));
    EXPECT_EQ(properties.ReadInteger(QStringLiteral("Drag Note Volume"), 64), 50);
    TReg directories(TRegRoot::CurrentUser, QStringLiteral("Software\\Vantrel\\Quarvel 3\\Directories"), false);
    // QSettings takes an unquoted comma for a list separator, yet the path has to come back whole,
    // with its comma and blank.
    EXPECT_EQ(directories.ReadString(QStringLiteral("MIDI File Path"), QString()), QStringLiteral("/home/u/a, b/"));
}

TEST_F(RegTest, OverwritingReplacesTheValue)
{
    TReg reg(TRegRoot::CurrentUser, PropertiesKey, true);
    reg.WriteString(QStringLiteral("Name"), QStringLiteral("first"));
    reg.WriteString(QStringLiteral("Name"), QStringLiteral("second"));
    EXPECT_EQ(reg.ReadString(QStringLiteral("Name"), QString()), QStringLiteral("second"));
}

TEST_F(RegTest, DeletedValueReadsAsDefault)
{
    TReg reg(TRegRoot::CurrentUser, QStringLiteral("Software\\Vantrel\\Quarvel 3\\Properties\\Input Ports"), true);
    reg.WriteBool(QStringLiteral("Keyboard In"), true);
    reg.WriteBool(QStringLiteral("Other In"), true);
    reg.DeleteValue(QStringLiteral("Keyboard In"));
    EXPECT_FALSE(reg.ReadBool(QStringLiteral("Keyboard In"), false));
    // The neighbour must survive, so deleting may remove one value but not the group around it.
    EXPECT_TRUE(reg.ReadBool(QStringLiteral("Other In"), false));
}

TEST_F(RegTest, DeletingAMissingValueRaises)
{
    TReg reg(TRegRoot::CurrentUser, PropertiesKey, true);
    EXPECT_EQ(MessageOf([&] { reg.DeleteValue(QStringLiteral("No Such Port")); }),
              Failure(2, "deleting", "No Such Port", "not found"));
    // A value that was stored and then deleted has to fail in the same way as one that never
    // existed.
    reg.WriteInteger(QStringLiteral("Once"), 1);
    reg.DeleteValue(QStringLiteral("Once"));
    EXPECT_EQ(MessageOf([&] { reg.DeleteValue(QStringLiteral("Once")); }),
              Failure(2, "deleting", "Once", "not found"));
}

TEST_F(RegTest, OpeningAMissingKeyWithoutCreateRaises)
{
    EXPECT_EQ(MessageOf([] { TReg reg(TRegRoot::CurrentUser, QStringLiteral("Software\\Vantrel\\Missing"), false); }),
              Failure(2, "opening", "Software\\Vantrel\\Missing", "not found"));
    // Nothing was created by the failed open.
    EXPECT_FALSE(QFileInfo::exists(FileName()));
}

TEST_F(RegTest, CreatedKeysExistEvenWhenEmpty)
{
    { TReg created(TRegRoot::CurrentUser, QStringLiteral("Software\\Vantrel\\Quarvel 3\\Empty Key"), true); }
    // Reading from the copy shows that the empty key is recorded in the file and not just
    // remembered by the process.
    ReopenFromCopy();
    EXPECT_NO_THROW(TReg(TRegRoot::CurrentUser, QStringLiteral("Software\\Vantrel\\Quarvel 3\\Empty Key"), false));
    // The keys above it exist too, as they would in a registry.
    EXPECT_NO_THROW(TReg(TRegRoot::CurrentUser, QStringLiteral("Software\\Vantrel"), false));
    // Separators of either kind, and doubled ones, name the same key.
    EXPECT_NO_THROW(TReg(TRegRoot::CurrentUser, QStringLiteral("Software/Vantrel//Quarvel 3/Empty Key/"), false));
}

TEST_F(RegTest, KeyOutlivesItsLastValue)
{
    const QString key = QStringLiteral("Software\\Vantrel\\Quarvel 3\\Properties\\Input Ports");
    {
        // A key that came into being through its values (as in a file
        // written by hand) is still there when the last value goes.
        QSettings plain(FileName(), QSettings::IniFormat);
        // Written past TReg, so the file holds the value but nothing that TReg itself would add
        // for the key. The QSettings object writes its changes out when the block ends.
        plain.setValue(QStringLiteral("Software/Vantrel/Quarvel 3/Properties/Input Ports/Port A"), 1);
    }
    {
        TReg reg(TRegRoot::CurrentUser, key, false);
        reg.DeleteValue(QStringLiteral("Port A"));
    }
    // After the deletion no value is left to imply the key, so opening it from the copy needs a
    // record of the key in the file.
    ReopenFromCopy();
    EXPECT_NO_THROW(TReg(TRegRoot::CurrentUser, key, false));
}

TEST_F(RegTest, ValueNamesMayHoldSeparatorsAndPercent)
{
    const QString key = QStringLiteral("Software\\Vantrel\\Quarvel 3\\Properties\\Output Ports");
    // QSettings treats both slashes as group separators, so these names need escaping. The third
    // already looks escaped: its %2F must come back as those three characters, not as a slash.
    const QString names[] = {QStringLiteral("USB MIDI 1/2"), QStringLiteral("Synth\\Port"), QStringLiteral("100% %2F")};
    {
        TReg reg(TRegRoot::CurrentUser, key, true);
        int i = 0;
        for (const QString &name : names)
            reg.WriteInteger(name, i++);
    }
    ReopenFromCopy();
    TReg reg(TRegRoot::CurrentUser, key, false);
    int i = 0;
    for (const QString &name : names) {
        SCOPED_TRACE(name.toStdString());
        // The stored numbers are 0, 1 and 2, so -1 stands for a value not found, and two names
        // falling together would show as a wrong number.
        EXPECT_EQ(reg.ReadInteger(name, -1), i++);
    }
    // The slash did not open a key of its own.
    EXPECT_THROW(TReg(TRegRoot::CurrentUser, key + QStringLiteral("\\USB MIDI 1"), false), EQuarvel);
    // Nor is the name's escaped spelling another name for the value.
    EXPECT_EQ(reg.ReadInteger(QStringLiteral("USB MIDI 1%2F2"), -1), -1);
}

TEST_F(RegTest, KeysAreSeparate)
{
    // Both stores are open on the same file at once, so the value has to be kept apart by its key
    // alone.
    TReg a(TRegRoot::CurrentUser, QStringLiteral("Software\\Vantrel\\Quarvel 3\\Properties"), true);
    TReg b(TRegRoot::CurrentUser, QStringLiteral("Software\\Vantrel\\Quarvel 3\\Directories"), true);
    a.WriteString(QStringLiteral("Same Name"), QStringLiteral("in a"));
    EXPECT_EQ(b.ReadString(QStringLiteral("Same Name"), QStringLiteral("none")), QStringLiteral("none"));
}

TEST_F(RegTest, UnwritableFileRaisesOnCreate)
{
    // A folder where the file should be can be neither read nor written.
    ASSERT_TRUE(QDir().mkpath(FileName()));
    EXPECT_EQ(MessageOf([] { TReg reg(TRegRoot::CurrentUser, PropertiesKey, true); }),
              Failure(13, "opening", "Software\\Vantrel\\Quarvel 3\\Properties", "the file cannot be read or written"));
}

TEST_F(RegTest, FailedWritesAndDeletesRaiseAndLeaveNothingBehind)
{
    TReg reg(TRegRoot::CurrentUser, PropertiesKey, true);
    // Stored while the file is still good, so that there is an old value to fall back to after the
    // failed write.
    reg.WriteString(QStringLiteral("Kept"), QStringLiteral("old"));
    // The file becomes unwritable after the key was opened.
    ASSERT_TRUE(QFile::remove(FileName()));
    // Puts a folder in the file's place, which blocks writing even for root, whom file permissions
    // would not stop.
    ASSERT_TRUE(QDir().mkpath(FileName()));

    // The failure has to come from the write call itself, while the caller can still react, and
    // not be lost when the store is destroyed.
    EXPECT_EQ(MessageOf([&] { reg.WriteString(QStringLiteral("Kept"), QStringLiteral("new")); }),
              Failure(13, "writing", "Kept", "the file cannot be read or written"));
    EXPECT_EQ(MessageOf([&] { reg.WriteInteger(QStringLiteral("Fresh"), 5); }),
              Failure(13, "writing", "Fresh", "the file cannot be read or written"));
    EXPECT_EQ(MessageOf([&] { reg.WriteBool(QStringLiteral("Flag"), true); }),
              Failure(13, "writing", "Flag", "the file cannot be read or written"));
    // The value is still known to the store, so the message speaks of the file (13) and not of a
    // missing value (2).
    EXPECT_EQ(MessageOf([&] { reg.DeleteValue(QStringLiteral("Kept")); }),
              Failure(13, "deleting", "Kept", "the file cannot be read or written"));
    // What could not be stored is not reported as stored.
    EXPECT_EQ(reg.ReadString(QStringLiteral("Kept"), QString()), QStringLiteral("old"));
    // Fresh never reached the file, so it must read as missing even though WriteInteger was called
    // for it.
    EXPECT_EQ(reg.ReadInteger(QStringLiteral("Fresh"), -1), -1);
    EXPECT_FALSE(reg.ReadBool(QStringLiteral("Flag"), false));
}

TEST_F(RegTest, DamagedFileIsReadButNeverRewritten)
{
    ASSERT_TRUE(QDir().mkpath(FConfig.path() + QStringLiteral("/Vantrel")));
    // The last line opens a section without closing it, which QSettings reports as a format error,
    // while the valid entry before it can still be read.
    const QByteArray damaged = "[Software]\n"
                               "Vantrel\\Quarvel%203\\Properties\\Drag%20Note%20Volume=80\n"
                               "[broken\n";
    {
        QFile file(FileName());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(damaged);
    }
    {
        // Even with the create flag, opening a damaged file does not raise; only changes are
        // refused.
        TReg reg(TRegRoot::CurrentUser, PropertiesKey, true);
        EXPECT_EQ(reg.ReadInteger(QStringLiteral("Drag Note Volume"), 64), 80);
        EXPECT_EQ(MessageOf([&] { reg.WriteInteger(QStringLiteral("Drag Note Volume"), 10); }),
                  Failure(5, "writing", "Drag Note Volume", "the file cannot be parsed"));
        EXPECT_EQ(MessageOf([&] { reg.DeleteValue(QStringLiteral("Drag Note Volume")); }),
                  Failure(5, "deleting", "Drag Note Volume", "the file cannot be parsed"));
    }
    // Compared after the store is gone, so a late write during its destruction would be noticed
    // too.
    EXPECT_EQ(ReadAll(FileName()), damaged);
}

TEST_F(RegTest, DamagedFileIsSetAsideAndTheStoreStartsAfresh)
{
    ASSERT_TRUE(QDir().mkpath(FConfig.path() + QStringLiteral("/Vantrel")));
    const QByteArray damaged = "[Software]\n"
                               "Vantrel\\Quarvel%203\\Properties\\Drag%20Note%20Volume=80\n"
                               "[broken\n";
    const QString keptName = FileName() + QStringLiteral(".bad");
    // The first pass has no older file to plant. The second one overwrites the .bad file left by
    // the first with a different text, so finding the damaged bytes there later proves that it was
    // replaced.
    for (const QByteArray &older : {QByteArray(), QByteArray("an older damaged file")}) {
        SCOPED_TRACE(older.isEmpty() ? "first time" : "replacing an older .bad file");
        if (!older.isEmpty()) {
            QFile file(keptName);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(older);
        }
        {
            QFile file(FileName());
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(damaged);
        }
        // The damaged file is read once, as the program's start would.
        EXPECT_EQ(TReg(TRegRoot::CurrentUser, PropertiesKey, true).ReadInteger(QStringLiteral("Drag Note Volume"), 64),
                  80);

        // Has a value only when a file was moved away; the caller gets the text to show, and no
        // exception is raised.
        const std::optional<QString> message = TReg::SetAsideDamagedFile();
        ASSERT_TRUE(message.has_value());
        EXPECT_EQ(*message, QStringLiteral("The settings file %1 cannot be parsed. It has been kept as %2, "
                                           "and the default settings are used.")
                                .arg(FileName(), keptName));
        EXPECT_EQ(ReadAll(keptName), damaged);
        // The damaged file is moved and not copied, which leaves the name free for a new store.
        EXPECT_FALSE(QFileInfo::exists(FileName()));

        // A new store: defaults, and writes work again.
        TReg reg(TRegRoot::CurrentUser, PropertiesKey, true);
        // 80 here would mean that values of the damaged file were still held in memory.
        EXPECT_EQ(reg.ReadInteger(QStringLiteral("Drag Note Volume"), 64), 64);
        reg.WriteInteger(QStringLiteral("Drag Note Volume"), 30);
        ReopenFromCopy();
        EXPECT_EQ(TReg(TRegRoot::CurrentUser, PropertiesKey, true).ReadInteger(QStringLiteral("Drag Note Volume"), 64),
                  30);
        // Back to the first folder, because the next pass writes its damaged file there and
        // expects the store to find it.
        UseConfigHome(FConfig.path());
        // Clears the target so that ReopenFromCopy can copy again in the second pass.
        QFile::remove(FCopy.path() + QStringLiteral("/Vantrel/Quarvel.conf"));
        // Writing to the new store must leave the kept file as it was.
        EXPECT_EQ(ReadAll(keptName), damaged);
    }
}

TEST_F(RegTest, ReadableOrMissingFilesAreNotSetAside)
{
    // No file exists yet, and that alone is no damage to report.
    EXPECT_FALSE(TReg::SetAsideDamagedFile().has_value());
    TReg(TRegRoot::CurrentUser, PropertiesKey, true).WriteInteger(QStringLiteral("Drag Note Volume"), 30);
    const QByteArray before = ReadAll(FileName());
    EXPECT_FALSE(TReg::SetAsideDamagedFile().has_value());
    // Checking a readable file must not rewrite it, not even with equivalent content in another
    // layout.
    EXPECT_EQ(ReadAll(FileName()), before);
    EXPECT_FALSE(QFileInfo::exists(FileName() + QStringLiteral(".bad")));
}

} // namespace
