// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/cmpInstrument.h"
#include "engine/unitGeneralMidi.h"
#include "model/unitStreams.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <sys/stat.h>
#include <iterator>
#include <set>
#include <tuple>
#include <unistd.h>

namespace {

using Bytes = std::vector<uint8_t>;

// Raw-byte fixture builder: B() << "TPF0" << Str("TInstrument") << 0x02 << ...
struct B
{
    Bytes bytes;
    // Keeps the low byte of the number. Character constants such as 'G' come here too, as a char
    // is promoted to int.
    B &operator<<(int byte)
    {
        bytes.push_back(uint8_t(byte));
        return *this;
    }
    // A literal converted to string_view ends at its first zero byte, so zeros inside a record
    // have to be given as numbers.
    B &operator<<(std::string_view chars)
    {
        bytes.insert(bytes.end(), chars.begin(), chars.end());
        return *this;
    }
    B &operator<<(const Bytes &more)
    {
        bytes.insert(bytes.end(), more.begin(), more.end());
        return *this;
    }
    // Gives a copy, which is what makes Bytes x = B() << ... work: the temporary builder is gone
    // at the end of the statement, and a reference kept to it would dangle.
    operator Bytes() const { return bytes; }
};

// Short string: length byte and characters.
Bytes Str(std::string_view s)
{
    // The braces make a vector of one element, the length; parentheses would make that many zeros.
    // The length has to fit its byte: a text of 256 characters would be given length 0.
    Bytes b{uint8_t(s.size())};
    b.insert(b.end(), s.begin(), s.end());
    return b;
}

Bytes Le32(uint32_t v)
{
    // Lowest byte first: 300 is 0x12C and becomes 2C 01 00 00.
    return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}

// The instrument record up to its property list, with name "Fred".
B InstrumentHead()
{
    // The chain ends in a reference to the temporary, but the function returns by value, so the
    // caller gets its own builder to continue.
    return B() << "TPF0" << Str("TInstrument") << Str("Fred");
}

Bytes BankChangeRecProperty(const TBankChangeRec &rec)
{
    B b;
    // 0x0A marks a value given as a four-byte length and that many raw bytes; the record is 9
    // bytes long.
    b << Str("BankChangeRec") << 0x0A << Le32(9);
    for (uint8_t v : rec)
        b << v;
    return b;
}

// A patch record as the writer puts it: strings only when not empty.
Bytes PatchRecord(int bank, int program, std::string_view name, std::string_view comment, int defaultChannel,
                  int mandatoryChannel, int volume, std::string_view type)
{
    // Numbers are written in the one-byte form 0x02, so the arguments must stay within -128 to
    // 127; a larger one would be cut to its low byte. The integer properties are written even when
    // 0, in contrast to the two strings.
    B b;
    b << Str("TPatch") << Str("");
    b << Str("BankNo") << 0x02 << bank;
    b << Str("PatchNo") << 0x02 << program;
    if (!name.empty())
        b << Str("PatchName") << 0x06 << Str(name);
    if (!comment.empty())
        b << Str("Comment") << 0x06 << Str(comment);
    b << Str("DefaultChannel") << 0x02 << defaultChannel;
    b << Str("MandatoryChannel") << 0x02 << mandatoryChannel;
    b << Str("DefaultVolume") << 0x02 << volume;
    b << Str("PatchType") << 0x07 << Str(type);
    // The first zero ends the properties, the second the patch's list of children, which is empty.
    b << 0x00 << 0x00;
    return b;
}

void Load(TInstrument &instrument, const Bytes &bytes)
{
    TMemoryStream stream(bytes);
    instrument.LoadFromStream(stream);
}

std::string Describe(const TInstrument &i)
{
    // One line for the instrument and one for each patch, so a single comparison covers their
    // fields and a failure prints both states in full. A new field has to be added here, or the
    // tests of failed loads will not see it change.
    std::string s = i.Name() + "|" + std::to_string(i.Tag()) + "|" + i.InstrumentName() + "|";
    for (uint8_t v : i.BankChangeRec())
        s += std::to_string(v) + ",";
    for (int k = 0; k < i.PatchCount(); ++k) {
        const TPatch *p = i.Patches(k);
        s += "\n" + p->Name() + "|" + std::to_string(p->Tag()) + "|" + std::to_string(p->BankNo()) + "|" +
             std::to_string(p->PatchNo()) + "|" + p->PatchName() + "|" + p->Comment() + "|" +
             std::to_string(p->DefaultChannel()) + "|" + std::to_string(p->MandatoryChannel()) + "|" +
             std::to_string(p->DefaultVolume()) + "|" + std::string(PatchTypeIdent(p->PatchType()));
    }
    return s;
}

// An instrument with something in every field, to see that a failed load
// leaves all of it alone.
void FillSample(TInstrument &i)
{
    i.SetName("Keep");
    i.SetInstrumentName("Before");
    // None of the nine bytes is 0, so a record that was reset or partly overwritten with zeros
    // would show up.
    i.SetBankChangeRec({2, 10, 11, 12, 13, 14, 15, 16, 17});
    TPatch *p = i.AddPatch();
    p->SetBankNo(3);
    p->SetPatchNo(4);
    p->SetPatchName("Old");
    p->SetPatchType(ptOrgan);
}

std::filesystem::path ExecutableFolder()
{
    // Linux link to the running program; it gives the program's folder whatever the working
    // directory is.
    return std::filesystem::read_symlink("/proc/self/exe").parent_path();
}

Bytes ReadFile(const std::filesystem::path &path)
{
    // A file that cannot be opened gives an empty result and no error, so the callers check for
    // existence or compare with known content.
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace

// ------------------------------------------------------------ writing

TEST(InstrumentWrite, EmptyInstrumentIsSignatureHeaderBankChangeRecAndTwoZeros)
{
    TInstrument instrument;
    instrument.SetName("Fred");
    // The lengths are typed by hand rather than made by Str: 0x0B for the 11 letters of
    // TInstrument, 0x0D for the 13 of BankChangeRec. The empty InstrumentName and the Tag of 0 are
    // left out; the nine-byte record is written even when it is all zeros.
    Bytes expected = B() << "TPF0" << 0x0B << "TInstrument" << 0x04 << "Fred" << 0x0D << "BankChangeRec" << 0x0A
                         << 0x09 << 0x00 << 0x00 << 0x00 << Bytes(9, 0) << 0x00 << 0x00;
    EXPECT_EQ(instrument.SaveToBytes(), expected);
}

TEST(InstrumentWrite, PianoPatchIsWrittenPropertyByProperty)
{
    TInstrument instrument;
    instrument.SetName("Fred");
    TPatch *patch = instrument.AddPatch();
    patch->SetBankNo(0);
    patch->SetPatchNo(5);
    patch->SetPatchName("Piano");
    patch->SetPatchType(ptAcousticPiano);

    // The lengths in the patch are spelled out, so that a mistake in PatchRecord cannot hide one
    // in the writer. Comment is empty and therefore absent, while the channels and the volume
    // appear with their value 0.
    Bytes expected = InstrumentHead() << BankChangeRecProperty({}) << 0x00
                     // patch: class, empty name
                     << 0x06 << "TPatch" << 0x00
                     << 0x06 << "BankNo" << 0x02 << 0x00
                     << 0x07 << "PatchNo" << 0x02 << 0x05
                     << 0x09 << "PatchName" << 0x06 << 0x05 << "Piano"
                     << 0x0E << "DefaultChannel" << 0x02 << 0x00
                     << 0x10 << "MandatoryChannel" << 0x02 << 0x00
                     << 0x0D << "DefaultVolume" << 0x02 << 0x00
                     << 0x09 << "PatchType" << 0x07 << 0x0F << "ptAcousticPiano"
                     << 0x00 << 0x00 // end of properties, end of children
                     << 0x00;        // end of patches
    EXPECT_EQ(instrument.SaveToBytes(), expected);
}

TEST(InstrumentWrite, NameCommentAndEveryFieldInOrder)
{
    TInstrument instrument;
    instrument.SetName("Fred");
    instrument.SetInstrumentName("Synth Module");
    TBankChangeRec rec{2, 0, 1, 2, 3, 4, 5, 6, 7};
    instrument.SetBankChangeRec(rec);
    TPatch *a = instrument.AddPatch();
    a->SetBankNo(1);
    a->SetPatchNo(127);
    a->SetPatchName("Strings");
    a->SetComment("slow attack");
    a->SetDefaultChannel(15);
    a->SetMandatoryChannel(9);
    a->SetDefaultVolume(100);
    a->SetPatchType(ptDrums);
    TPatch *b = instrument.AddPatch(); // all initial values: no strings written
    (void)b;

    Bytes expected = InstrumentHead() << Str("InstrumentName") << 0x06 << Str("Synth Module")
                                      << BankChangeRecProperty(rec) << 0x00
                                      << PatchRecord(1, 127, "Strings", "slow attack", 15, 9, 100, "ptDrums")
                                      << PatchRecord(0, 0, "", "", 0, 0, 0, "ptSynthPad") << 0x00;
    EXPECT_EQ(instrument.SaveToBytes(), expected);
}

TEST(InstrumentWrite, TagAndLongStrings)
{
    TInstrument instrument;
    instrument.SetTag(300);
    std::string longName(300, 'x');
    instrument.SetInstrumentName(longName);
    // Both values outgrow their short form. 300 does not fit a signed byte and becomes 0x012C, low
    // byte first; 300 characters do not fit a one-byte length, so the string is written as 0x0C
    // with a four-byte length. The empty component name still takes its length byte.
    Bytes expected = B() << "TPF0" << Str("TInstrument") << Str("")          // no component name
                         << Str("Tag") << 0x03 << 0x2C << 0x01               // 300 needs two bytes
                         << Str("InstrumentName") << 0x0C << Le32(300) << longName
                         << BankChangeRecProperty({}) << 0x00 << 0x00;
    EXPECT_EQ(instrument.SaveToBytes(), expected);
}

TEST(ComponentWriter, IntegersTakeTheSmallestSignedSize)
{
    struct Case
    {
        int32_t value;
        Bytes bytes;
    };
    // The values sit on both sides of the size limits. 128 needs two bytes because 0x80 in one
    // byte reads back as -128. The last value is written as a subtraction since 2147483648 does
    // not fit an int.
    const Case cases[] = {
        {0, {0x02, 0x00}},
        {127, {0x02, 0x7F}},
        {-128, {0x02, 0x80}},
        {128, {0x03, 0x80, 0x00}},
        {-129, {0x03, 0x7F, 0xFF}},
        {32767, {0x03, 0xFF, 0x7F}},
        {32768, {0x04, 0x00, 0x80, 0x00, 0x00}},
        {-2147483647 - 1, {0x04, 0x00, 0x00, 0x00, 0x80}},
    };
    for (const Case &c : cases) {
        TComponentWriter writer;
        writer.WriteInteger(c.value);
        EXPECT_EQ(writer.Bytes(), c.bytes) << c.value;
        TComponentReader reader(writer.Bytes().data(), writer.Bytes().size());
        EXPECT_EQ(reader.ReadInteger(), c.value);
    }
}

TEST(ComponentWriter, NameLongerThan255BytesIsRefused)
{
    TInstrument instrument;
    // SetName takes the name; the failure comes only on saving, where the component name has a
    // one-byte length and, unlike InstrumentName, no long form to fall back on.
    instrument.SetName(std::string(256, 'n'));
    EXPECT_THROW(instrument.SaveToBytes(), EComponentStream);
}

// ------------------------------------------------------------ reading

TEST(InstrumentRead, WrittenFixturesReadBackToTheSameValues)
{
    TInstrument original;
    original.SetName("Fred");
    original.SetInstrumentName("Module");
    original.SetBankChangeRec({1, 32, 0, 0, 0, 0, 0, 0, 99});
    TPatch *p = original.AddPatch();
    p->SetBankNo(2);
    p->SetPatchNo(64);
    p->SetPatchName("Sax");
    p->SetComment("breathy");
    p->SetDefaultChannel(3);
    p->SetMandatoryChannel(4);
    p->SetDefaultVolume(90);
    p->SetPatchType(ptWoodwind);
    original.AddPatch()->SetPatchType(ptPlucked);

    TInstrument read;
    Load(read, original.SaveToBytes());
    EXPECT_EQ(Describe(read), Describe(original));
    EXPECT_EQ(read.SaveToBytes(), original.SaveToBytes());
}

TEST(InstrumentRead, PropertiesInAnyOrderWithAnyNameAndWiderIntegers)
{
    // The reader goes by property names and value tags, not by the writer's order or sizes. The
    // low byte comes first, so 38 00 is 56. The bank change record starts with 1, which is the
    // mode bsController checked below.
    Bytes file = B() << "TPF0" << Str("TInstrument") << Str("Other")
                     << BankChangeRecProperty({1, 0, 0, 0, 0, 0, 0, 0, 0})
                     << Str("InstrumentName") << 0x06 << Str("Late") << Str("Tag") << 0x04 << Le32(7) << 0x00
                     << Str("TPatch") << Str("p1")
                     << Str("PatchType") << 0x07 << Str("ptBrass")
                     << Str("PatchNo") << 0x03 << 0x38 << 0x00        // 56 as two bytes
                     << Str("BankNo") << 0x04 << Le32(5)               // 5 as four bytes
                     << 0x00 << 0x00 << 0x00;
    TInstrument instrument;
    Load(instrument, file);
    EXPECT_EQ(instrument.Name(), "Other");
    EXPECT_EQ(instrument.InstrumentName(), "Late");
    EXPECT_EQ(instrument.Tag(), 7);
    EXPECT_EQ(instrument.BankSelectionMode(), bsController);
    ASSERT_EQ(instrument.PatchCount(), 1);
    const TPatch *patch = instrument.Patches(0);
    EXPECT_EQ(patch->Name(), "p1");
    EXPECT_EQ(patch->PatchType(), ptBrass);
    EXPECT_EQ(patch->PatchNo(), 56);
    EXPECT_EQ(patch->BankNo(), 5);
    // Absent properties keep their initial values.
    EXPECT_EQ(patch->PatchName(), "");
    EXPECT_EQ(patch->DefaultVolume(), 0);
}

TEST(InstrumentRead, AbsentBankChangeRecAndDesignPositionAreAccepted)
{
    // Left comes as the two-byte number 0x0110 and Top in one byte, so both have to be read past
    // by their value type, or the end of the properties would be missed.
    Bytes file = B() << "TPF0" << Str("TInstrument") << Str("Fred") << Str("Left") << 0x03 << 0x10 << 0x01
                     << Str("Top") << 0x02 << 0x20 << 0x00 << 0x00;
    TInstrument instrument;
    Load(instrument, file);
    EXPECT_EQ(instrument.BankChangeRec(), TBankChangeRec{});
    EXPECT_EQ(instrument.PatchCount(), 0);
}

TEST(InstrumentRead, StringValueKindsAllGiveUtf8)
{
    struct Case
    {
        const char *what;
        Bytes value;
        std::string text;
    };
    // The length counts bytes for 0x0C and 0x14, where the e grave takes two, but 16-bit units for
    // 0x12: 3 units there are 6 bytes, the last pair, AC 20, being U+20AC. An 8-bit string is
    // taken as UTF-8 if valid and as Windows-1252 otherwise, which the last two cases tell apart.
    const Case cases[] = {
        {"short", B() << 0x06 << Str("Oboe"), "Oboe"},
        {"long", B() << 0x0C << Le32(4) << "Oboe", "Oboe"},
        {"utf-8", B() << 0x14 << Le32(6) << "Cr\xC3\xA8me", "Cr\xC3\xA8me"},
        {"utf-16", B() << 0x12 << Le32(3) << 'G' << 0 << 0xE9 << 0 << 0xAC << 0x20, "G\xC3\xA9\xE2\x82\xAC"},
        {"windows-1252", B() << 0x06 << Str("Caf\xE9 \x80"), "Caf\xC3\xA9 \xE2\x82\xAC"},
        {"valid utf-8 in a short string", B() << 0x06 << Str("\xC3\xA9"), "\xC3\xA9"},
    };
    for (const Case &c : cases) {
        Bytes file = InstrumentHead() << 0x00 << Str("TPatch") << Str("") << Str("PatchName") << c.value << 0x00
                                      << 0x00 << 0x00;
        TInstrument instrument;
        Load(instrument, file);
        ASSERT_EQ(instrument.PatchCount(), 1) << c.what;
        EXPECT_EQ(instrument.Patches(0)->PatchName(), c.text) << c.what;
    }
}

// 0xF0 before the patch carries no position, so its class name follows directly; after 0xF2 the
// integer 02 03 must be consumed first, or its 0x02 would be taken as the length of the class
// name.
TEST(InstrumentRead, FilerFlagsBeforeAClassNameAreSkipped)
{
    // 0xF2: child position flag, followed by the position as an integer.
    Bytes file = B() << "TPF0" << 0xF2 << 0x02 << 0x03 << Str("TInstrument") << Str("Fred") << 0x00 << 0xF0
                     << Str("TPatch") << Str("") << Str("PatchNo") << 0x02 << 9 << 0x00 << 0x00 << 0x00;
    TInstrument instrument;
    Load(instrument, file);
    ASSERT_EQ(instrument.PatchCount(), 1);
    EXPECT_EQ(instrument.Patches(0)->PatchNo(), 9);
}

TEST(InstrumentRead, StreamIsLeftAfterTheInstrument)
{
    TInstrument original;
    Bytes bytes = original.SaveToBytes();
    size_t length = bytes.size();
    bytes.push_back(0xAB); // something that follows in the same stream
    TMemoryStream stream(bytes);
    TInstrument instrument;
    instrument.LoadFromStream(stream);
    // The load stops at the zero that ends the patches and leaves 0xAB unread, so the position
    // equals the length before the extra byte.
    EXPECT_EQ(stream.Position(), int64_t(length));
}

TEST(InstrumentRead, LoadingReplacesWhatTheInstrumentHeld)
{
    TInstrument instrument;
    FillSample(instrument);
    TInstrument other;
    // Only a patch is set here, so the saved file has no InstrumentName. The comparison then also
    // shows that a property absent from the file goes back to its initial value instead of keeping
    // "Before".
    other.AddPatch()->SetPatchName("New");
    Load(instrument, other.SaveToBytes());
    EXPECT_EQ(Describe(instrument), Describe(other));
}

// ------------------------------------------------------------ bad files

TEST(InstrumentRead, BadFilesRaiseClearErrorsAndChangeNothing)
{
    // A patch without a name, which is why the messages call it TPatch, while the instrument is
    // called by its name Fred.
    const Bytes patchHead = B() << Str("TPatch") << Str("");
    struct Case
    {
        const char *what;
        Bytes file;
        std::string message;
    };
    // The messages are compared in full. The bank is 80 00, which is 128, and the program FF,
    // which is -1, each one past its range. The two lengths beyond the end ask for far more than
    // the stream holds: 0x7FFFFFFF units of UTF-16 would be 4294967294 bytes. They must end as a
    // read error.
    const Case cases[] = {
        {"empty file", {}, "Invalid stream format"},
        {"wrong signature", B() << "TPF1" << Str("TInstrument") << Str("Fred") << 0x00 << 0x00,
         "Invalid stream format"},
        {"unknown class", B() << "TPF0" << Str("TForm") << Str("Fred") << 0x00 << 0x00, "Class TForm not found"},
        {"patch as the root", B() << "TPF0" << Str("TPatch") << Str("") << 0x00 << 0x00, "Invalid stream format"},
        {"unknown child class", InstrumentHead() << 0x00 << Str("TButton") << Str("") << 0x00 << 0x00 << 0x00,
         "Class TButton not found"},
        {"instrument as a child", InstrumentHead() << 0x00 << Str("TInstrument") << Str("") << 0x00 << 0x00 << 0x00,
         "Invalid stream format"},
        {"unknown instrument property", InstrumentHead() << Str("Colour") << 0x02 << 0x01 << 0x00 << 0x00,
         "Error reading Fred.Colour: Property Colour does not exist"},
        {"unknown patch property", InstrumentHead() << 0x00 << patchHead << Str("Pan") << 0x02 << 0x40 << 0x00
                                                    << 0x00 << 0x00,
         "Error reading TPatch.Pan: Property Pan does not exist"},
        {"bank above 127", InstrumentHead() << 0x00 << patchHead << Str("BankNo") << 0x03 << 0x80 << 0x00 << 0x00
                                            << 0x00 << 0x00,
         "Error reading TPatch.BankNo: Invalid property value"},
        {"negative program", InstrumentHead() << 0x00 << patchHead << Str("PatchNo") << 0x02 << 0xFF << 0x00
                                              << 0x00 << 0x00,
         "Error reading TPatch.PatchNo: Invalid property value"},
        {"channel 16", InstrumentHead() << 0x00 << patchHead << Str("DefaultChannel") << 0x02 << 16 << 0x00
                                        << 0x00 << 0x00,
         "Error reading TPatch.DefaultChannel: Invalid property value"},
        {"number given as text", InstrumentHead() << 0x00 << patchHead << Str("BankNo") << 0x06 << Str("1")
                                                  << 0x00 << 0x00 << 0x00,
         "Error reading TPatch.BankNo: Invalid property value"},
        {"unknown patch type", InstrumentHead() << 0x00 << patchHead << Str("PatchType") << 0x07 << Str("ptBanjo")
                                                << 0x00 << 0x00 << 0x00,
         "Error reading TPatch.PatchType: Invalid property value"},
        {"patch type in other case", InstrumentHead() << 0x00 << patchHead << Str("PatchType") << 0x07
                                                      << Str("PTDRUMS") << 0x00 << 0x00 << 0x00,
         "Error reading TPatch.PatchType: Invalid property value"},
        {"bank change record of 8 bytes", InstrumentHead() << Str("BankChangeRec") << 0x0A << Le32(8) << Bytes(8, 0)
                                                           << 0x00 << 0x00,
         "Error reading Fred.BankChangeRec: Invalid property value"},
        {"unknown value type", InstrumentHead() << Str("InstrumentName") << 0x42 << 0x00 << 0x00,
         "Error reading Fred.InstrumentName: Invalid property value"},
        {"patch with a child", InstrumentHead() << 0x00 << patchHead << 0x00 << patchHead << 0x00 << 0x00 << 0x00
                                                << 0x00,
         "Invalid stream format"},
        {"binary length beyond the end", InstrumentHead() << Str("BankChangeRec") << 0x0A << Le32(0xFFFFFFF0)
                                                          << Bytes(9, 0),
         "Stream read error"},
        {"utf-16 length beyond the end", InstrumentHead() << Str("InstrumentName") << 0x12 << Le32(0x7FFFFFFF)
                                                          << 'A' << 0,
         "Stream read error"},
        {"missing end of patches", InstrumentHead() << 0x00, "Stream read error"},
    };
    for (const Case &c : cases) {
        TInstrument instrument;
        FillSample(instrument);
        // Describe compares values only; the pointer shows that the patch object itself is still
        // there, so a failed load must not put an equal copy in its place.
        const TPatch *kept = instrument.Patches(0);
        const std::string before = Describe(instrument);
        TMemoryStream stream(c.file);
        try {
            instrument.LoadFromStream(stream);
            ADD_FAILURE() << c.what << ": no error";
        } catch (const EQuarvel &e) {
            EXPECT_EQ(e.Message(), c.message) << c.what;
        }
        EXPECT_EQ(Describe(instrument), before) << c.what;
        EXPECT_EQ(instrument.Patches(0), kept) << c.what;
        // A failed load also puts the stream back where it began.
        EXPECT_EQ(stream.Position(), 0) << c.what;
    }
}

TEST(InstrumentRead, EveryTruncationOfAValidFileFailsAndChangesNothing)
{
    TInstrument full;
    full.SetName("Fred");
    full.SetInstrumentName("Cut");
    TPatch *p = full.AddPatch();
    p->SetPatchName("Piano");
    p->SetComment("bright");
    p->SetPatchType(ptAcousticPiano);
    const Bytes bytes = full.SaveToBytes();
    // Runs over each length from 0 up to one byte short of the file. No shorter part is complete,
    // since the last byte is the zero that ends the patches.
    for (size_t length = 0; length < bytes.size(); ++length) {
        TInstrument instrument;
        FillSample(instrument);
        const std::string before = Describe(instrument);
        Bytes cut(bytes.begin(), bytes.begin() + std::ptrdiff_t(length));
        // The common base class is expected, as the empty cut gives a format error and later ones
        // a read error.
        EXPECT_THROW(Load(instrument, cut), EQuarvel) << length;
        EXPECT_EQ(Describe(instrument), before) << length;
    }
}

TEST(InstrumentRead, ErrorClassesSeparateShortStreamsFromBadContent)
{
    TInstrument instrument;
    // The properties end here but the zero that ends the patches is missing, so the stream runs
    // out; in the second load the bytes are complete and the class name is what is wrong.
    EXPECT_THROW(Load(instrument, InstrumentHead() << 0x00), EReadError);
    EXPECT_THROW(Load(instrument, B() << "TPF0" << Str("TForm") << Str("") << 0x00 << 0x00), EComponentStream);
}

// ------------------------------------------------------------ files

class InstrumentFile : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The process id keeps runs at the same time apart, the test name the tests of one run.
        FFolder = std::filesystem::temp_directory_path() /
                  ("quarvel-instrument-" + std::to_string(::getpid()) + "-" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(FFolder);
    }
    void TearDown() override { std::filesystem::remove_all(FFolder); }
    std::filesystem::path FFolder;
};

TEST_F(InstrumentFile, SavedFileLoadsBack)
{
    auto gm = MakeGeneralMidiInstrument();
    const std::string path = (FFolder / "Saved.qvi").string();
    gm->SaveToFile(path);
    EXPECT_EQ(ReadFile(path), gm->SaveToBytes());
    TInstrument instrument;
    instrument.LoadFromFile(path);
    EXPECT_EQ(Describe(instrument), Describe(*gm));
}

TEST_F(InstrumentFile, MissingFileRaisesOpenError)
{
    TInstrument instrument;
    EXPECT_THROW(instrument.LoadFromFile((FFolder / "Missing.qvi").string()), EFOpenError);
}

TEST_F(InstrumentFile, NamedPipeFolderAndDeviceAreRefusedWithoutWaiting)
{
    const std::string pipe = (FFolder / "Pipe.qvi").string();
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    // Each path exists but is no use as a file: a pipe without a writer holds up a plain open for
    // reading, /dev/null is empty and /dev/zero never ends.
    for (const std::string &path : {pipe, FFolder.string(), std::string("/dev/null"), std::string("/dev/zero")}) {
        SCOPED_TRACE(path);
        // Loaded on another thread, so that an open that waits is reported after 10 s instead of
        // hanging the test. Errors are turned into text there, which makes the result one string
        // to compare.
        auto load = std::async(std::launch::async, [path] {
            TInstrument instrument;
            try {
                instrument.LoadFromFile(path);
            } catch (const EFOpenError &e) {
                return std::string(e.what());
            } catch (const std::exception &e) {
                return std::string("other error: ") + e.what();
            }
            return std::string("loaded");
        });
        if (load.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            // A writer releases a reader that waits in its open.
            ::close(::open(pipe.c_str(), O_WRONLY | O_NONBLOCK));
            ADD_FAILURE() << "the open waited";
        }
        // get() waits for the thread to end, so in the failing case the pipe must have been
        // released before.
        EXPECT_EQ(load.get(), "Unable to open " + path + ": not a regular file");
    }
}

TEST(InstrumentRead, InvalidUtf8InAUtf8StringIsRefused)
{
    // Kept as it stands it would be written as 8-bit text and read back as
    // Windows-1252, so a save and reload would change it.
    Bytes file = InstrumentHead() << 0x00 << Str("TPatch") << Str("") << Str("PatchName") << 0x14 << Le32(4)
                                  << "Cr\xE8m" << 0x00 << 0x00 << 0x00;
    // E8 opens a three-byte sequence and m does not continue it. In a string marked as 8-bit the
    // same bytes would be taken as Windows-1252; 0x14 promises UTF-8, so there is no such
    // fallback.
    TInstrument instrument;
    FillSample(instrument);
    const std::string before = Describe(instrument);
    try {
        Load(instrument, file);
        ADD_FAILURE() << "loaded";
    } catch (const EComponentStream &e) {
        EXPECT_STREQ(e.what(), "Error reading TPatch.PatchName: Invalid property value");
    }
    EXPECT_EQ(Describe(instrument), before);
}

TEST(InstrumentRead, EveryStringKindSurvivesASaveAndReload)
{
    // What a reload of a save gives is what was loaded, byte for byte.
    const Bytes values[] = {
        B() << 0x06 << Str("Caf\xE9 \x80 \x81"), B() << 0x0C << Le32(3) << "\xC3\xA9x",
        B() << 0x14 << Le32(6) << "Cr\xC3\xA8me",   B() << 0x12 << Le32(2) << 0x00 << 0xD8 << 'A' << 0,
        B() << 0x06 << Str("\xC0\xAF overlong"),
    };
    // Awkward values are included: 0x81 has no character in Windows-1252, D800 is half of a
    // surrogate pair, here followed by A, and C0 AF is an overlong form that is not valid UTF-8.
    // Each is used in an instrument property and in a patch property.
    for (const Bytes &value : values) {
        Bytes file = B() << "TPF0" << Str("TInstrument") << Str("Fred") << Str("InstrumentName") << value << 0x00
                         << Str("TPatch") << Str("") << Str("Comment") << value << 0x00 << 0x00 << 0x00;
        TInstrument loaded, reloaded;
        Load(loaded, file);
        // The comparison is between two loads and not with the file, as the writer may choose
        // another string kind than the file had.
        Load(reloaded, loaded.SaveToBytes());
        EXPECT_EQ(Describe(reloaded), Describe(loaded));
        EXPECT_EQ(reloaded.SaveToBytes(), loaded.SaveToBytes());
    }
}

TEST_F(InstrumentFile, UnwritableFolderRaisesCreateErrorAndKeepsNothing)
{
    TInstrument instrument;
    const auto path = FFolder / "no such folder" / "x.qvi";
    EXPECT_THROW(instrument.SaveToFile(path.string()), EFCreateError);
    EXPECT_FALSE(std::filesystem::exists(path));
}

// ------------------------------------------------------------ patches

TEST(PatchType, IdentifiersAndDisplayNamesByOrdinal)
{
    // The order is that of the ordinals. For ptKeyboard and ptPlucked the display names are
    // crossed, "Plucked" and "Keyboards", so an identifier must not be taken as a hint at the word
    // shown.
    const std::pair<const char *, const char *> expected[PatchTypeCount] = {
        {"ptSynthPad", "Synth Pad"},     {"ptAcousticPiano", "Acoustic Piano"}, {"ptBrass", "Brass"},
        {"ptElectricPiano", "Electric Piano"}, {"ptMusicalEffect", "Musical Effect"}, {"ptWoodwind", "Winds"},
        {"ptStrings", "Strings"},        {"ptBass", "Basses"},                  {"ptSynthComp", "Synth Comp"},
        {"ptSynthLead", "Synth Lead"},   {"ptKeyboard", "Plucked"},             {"ptPlucked", "Keyboards"},
        {"ptOrgan", "Organ"},            {"ptPercussion", "Percussion"},        {"ptChoir", "Choir"},
        {"ptSoundEffects", "Sound Effects"}, {"ptDrums", "Drum Voices"},
    };
    for (int i = 0; i < PatchTypeCount; ++i) {
        EXPECT_EQ(PatchTypeIdent(TPatchType(i)), expected[i].first) << i;
        EXPECT_EQ(PatchTypeDisplayName(TPatchType(i)), expected[i].second) << i;
        // Starts with a value other than the expected one for the ordinals below 16, so a call
        // that returns true without setting it is noticed.
        TPatchType back = ptDrums;
        ASSERT_TRUE(PatchTypeFromIdent(expected[i].first, back));
        EXPECT_EQ(int(back), i);
    }
    EXPECT_EQ(int(ptKeyboard), 10);
    EXPECT_EQ(PatchTypeDisplayName(ptKeyboard), "Plucked");
    TPatchType unknown = ptBrass;
    EXPECT_FALSE(PatchTypeFromIdent("ptNone", unknown));
    EXPECT_EQ(unknown, ptBrass);
}

TEST(Patch, SettersRefuseValuesOutsideTheirRange)
{
    TPatch patch;
    EXPECT_THROW(patch.SetBankNo(128), EInstrument);
    EXPECT_THROW(patch.SetPatchNo(-1), EInstrument);
    EXPECT_THROW(patch.SetDefaultChannel(16), EInstrument);
    EXPECT_THROW(patch.SetMandatoryChannel(16), EInstrument);
    EXPECT_THROW(patch.SetDefaultVolume(200), EInstrument);
    EXPECT_THROW(patch.SetPatchType(TPatchType(17)), EInstrument);
    patch.SetBankNo(127);
    patch.SetDefaultChannel(15);
    EXPECT_EQ(patch.BankNo(), 127);
    EXPECT_EQ(patch.DefaultChannel(), 15);
    EXPECT_EQ(patch.PatchNo(), 0);
}

TEST(Instrument, NewInstrumentIsEmptyWithZeroBankChangeRec)
{
    TInstrument instrument;
    EXPECT_EQ(instrument.PatchCount(), 0);
    EXPECT_EQ(instrument.BankChangeRec(), TBankChangeRec{});
    EXPECT_EQ(instrument.Name(), "");
    // The mode is kept in the first byte of the record, so this also changes what is saved;
    // bsProgramChange is stored as 2.
    instrument.SetBankSelectionMode(bsProgramChange);
    EXPECT_EQ(instrument.BankChangeRec()[0], 2);
}

TEST(Instrument, FindPatchTakesTheFirstMatchOfProgramAndBank)
{
    TInstrument instrument;
    // Takes bank before program, while FindPatch takes program before bank; the lookups below are
    // easy to misread otherwise.
    auto add = [&](int bank, int program, const char *name) {
        TPatch *p = instrument.AddPatch();
        p->SetBankNo(bank);
        p->SetPatchNo(program);
        p->SetPatchName(name);
        return p;
    };
    add(1, 0, "Bank 1 Piano");
    TPatch *first = add(0, 1, "First");
    add(0, 1, "Second");
    add(2, 3, "B2P3");

    // Program 1 in bank 0 occurs twice, and the earlier one wins. Once it is deleted, the same
    // call finds the second.
    EXPECT_EQ(instrument.FindPatch(1, 0), first);
    EXPECT_EQ(instrument.FindPatch(0, 1)->PatchName(), "Bank 1 Piano");
    EXPECT_EQ(instrument.FindPatch(3, 2)->PatchName(), "B2P3");
    EXPECT_EQ(instrument.FindPatch(2, 3), nullptr); // bank and program are not interchangeable
    EXPECT_EQ(instrument.FindPatch(5, 0), nullptr);

    instrument.DeletePatch(first);
    EXPECT_EQ(instrument.PatchCount(), 3);
    EXPECT_EQ(instrument.FindPatch(1, 0)->PatchName(), "Second");
    TPatch stranger;
    // A patch that is not in the instrument is ignored, without an error and without a change of
    // the count.
    instrument.DeletePatch(&stranger);
    EXPECT_EQ(instrument.PatchCount(), 3);
}

// ------------------------------------------------------------ General MIDI

TEST(GeneralMidi, HasTheSoundSetInBankZeroWithControllerBankSelect)
{
    auto gm = MakeGeneralMidiInstrument();
    EXPECT_EQ(gm->Name(), "Fred");
    EXPECT_EQ(gm->InstrumentName(), "General MIDI");
    EXPECT_EQ(gm->BankChangeRec(), (TBankChangeRec{1, 0, 0, 0, 0, 0, 0, 0, 0}));
    // The 128 programs come first, in program order, and the drum kits after them, so in the loop
    // the index of a patch is its program number.
    ASSERT_EQ(gm->PatchCount(), 128 + int(GeneralMidiDrumKits().size()));
    std::set<std::string> names;
    for (int program = 0; program < 128; ++program) {
        const TPatch *p = gm->Patches(program);
        EXPECT_EQ(p->BankNo(), 0);
        EXPECT_EQ(p->PatchNo(), program);
        EXPECT_EQ(p->PatchName(), GeneralMidiProgramName(program));
        EXPECT_EQ(p->Comment(), "");
        // A drum kit can share bank and program with a melodic patch, as at program 0; without a
        // channel the melodic one is found.
        EXPECT_EQ(gm->FindPatch(program, 0), p);
        names.insert(p->PatchName());
    }
    EXPECT_EQ(names.size(), 128u);

    const std::pair<int, const char *> landmarks[] = {
        {0, "Acoustic Grand Piano"}, {24, "Acoustic Guitar (nylon)"}, {40, "Violin"}, {56, "Trumpet"},
        {73, "Flute"}, {80, "Lead 1 (square)"}, {104, "Sitar"}, {119, "Reverse Cymbal"}, {127, "Gunshot"},
    };
    for (auto [program, name] : landmarks)
        EXPECT_EQ(gm->Patches(program)->PatchName(), name) << program;
}

TEST(GeneralMidi, EachFamilyOfEightHasOneFittingType)
{
    // One entry for each 8 programs: program 25 is in family 25 / 8 = 3, ptKeyboard.
    const TPatchType families[16] = {
        ptAcousticPiano, ptPercussion, ptOrgan,     ptKeyboard,      ptBass,     ptStrings, ptStrings, ptBrass,
        ptWoodwind,      ptWoodwind,   ptSynthLead, ptSynthPad,      ptMusicalEffect, ptKeyboard, ptDrums,
        ptSoundEffects,
    };
    auto gm = MakeGeneralMidiInstrument();
    for (int program = 0; program < 128; ++program)
        EXPECT_EQ(gm->Patches(program)->PatchType(), families[program / 8]) << program;
    // Guitars are shown with the "Plucked" word and picture.
    EXPECT_EQ(PatchTypeDisplayName(gm->Patches(25)->PatchType()), "Plucked");
    EXPECT_THROW(GeneralMidiProgramName(128), EInstrument);
}

TEST(GeneralMidi, ThePercussionChannelNamesDrumKits)
{
    auto gm = MakeGeneralMidiInstrument();
    ASSERT_TRUE(gm->HasDrumKits());
    // Program 25 appears both as a kit and as a guitar, so the channel alone decides. Index 10 is
    // next to the percussion channel and must still give the melodic name.
    const std::tuple<int, int, const char *> cases[] = {
        // channel (from 0), program, name
        {PercussionChannel, 0, "Standard Kit"},
        {PercussionChannel, 25, "TR-808 Kit"},
        {PercussionChannel, 56, "SFX Kit"},
        {0, 0, "Acoustic Grand Piano"},
        {10, 25, "Acoustic Guitar (steel)"},
    };
    for (auto [channel, program, name] : cases) {
        const TPatch *patch = gm->FindPatch(program, 0, channel);
        ASSERT_NE(patch, nullptr) << channel << " " << program;
        EXPECT_EQ(patch->PatchName(), name);
        EXPECT_EQ(patch->IsDrumKit(), channel == PercussionChannel);
        EXPECT_TRUE(gm->PatchOnChannel(*patch, channel));
        EXPECT_EQ(gm->PatchOnChannel(*patch, channel == PercussionChannel ? 0 : PercussionChannel), false);
    }
    // No kit at program 1: nothing, rather than a melodic name.
    EXPECT_EQ(gm->FindPatch(1, 0, PercussionChannel), nullptr);
    for (const TGeneralMidiDrumKit &kit : GeneralMidiDrumKits())
        EXPECT_EQ(gm->FindPatch(kit.Program, 0, PercussionChannel)->PatchType(), ptDrums) << kit.Name;

    // An instrument without drum kits names channel 10 from its other patches.
    TInstrument melodic;
    TPatch *piano = melodic.AddPatch();
    piano->SetPatchName("Piano");
    EXPECT_FALSE(melodic.HasDrumKits());
    EXPECT_EQ(melodic.FindPatch(0, 0, PercussionChannel), piano);
    EXPECT_TRUE(melodic.PatchOnChannel(*piano, PercussionChannel));
}

TEST(GeneralMidi, RoundTripIsByteExact)
{
    const Bytes written = MakeGeneralMidiInstrument()->SaveToBytes();
    TInstrument read;
    Load(read, written);
    // Rewriting what was read must give the same bytes, but that would hold for a wrong format too
    // if reader and writer agreed. The first record is therefore compared with bytes built by the
    // helpers above.
    EXPECT_EQ(read.SaveToBytes(), written);
    // Spot-check the first patch record in the raw bytes.
    Bytes firstPatch = PatchRecord(0, 0, "Acoustic Grand Piano", "", 0, 0, 0, "ptAcousticPiano");
    Bytes head = InstrumentHead() << Str("InstrumentName") << 0x06 << Str("General MIDI")
                                  << BankChangeRecProperty({1, 0, 0, 0, 0, 0, 0, 0, 0}) << 0x00 << firstPatch;
    ASSERT_GE(written.size(), head.size());
    EXPECT_EQ(Bytes(written.begin(), written.begin() + std::ptrdiff_t(head.size())), head);
}

TEST(GeneralMidi, ShippedFileBesideTheProgramIsWhatTheWriterMakes)
{
    // The build writes the file into the folder of the program, which is also
    // the folder of this test.
    const auto shipped = ExecutableFolder() / std::string(GeneralMidiFileName);
    ASSERT_TRUE(std::filesystem::exists(shipped)) << shipped;
    const Bytes bytes = ReadFile(shipped);
    // Fails when the file beside the program was made by an earlier writer or sound table and not
    // built again.
    EXPECT_EQ(bytes, MakeGeneralMidiInstrument()->SaveToBytes());
    TInstrument instrument;
    instrument.LoadFromFile(shipped.string());
    EXPECT_EQ(instrument.PatchCount(), 128 + int(GeneralMidiDrumKits().size()));
    EXPECT_TRUE(instrument.HasDrumKits());
    EXPECT_EQ(instrument.SaveToBytes(), bytes);
}
