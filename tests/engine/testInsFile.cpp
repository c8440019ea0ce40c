// SPDX-License-Identifier: GPL-3.0-or-later
// Instrument definition files in the ".ins" text format: patch name lists,
// instrument definitions that name them per bank, malformed lines reported
// with their number.
#include "engine/unitInsFile.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A small file of two instruments: a synthesizer whose second bank (MSB 1)
// extends its first, and a drum machine selecting banks by LSB.
const char *const Fixture = R"(; Instrument definitions of a small studio
.Patch Names

[Synth Bank A]
0=Warm Pad
1=Glass Bells
5=Square Lead

[Synth Bank B]
BasedOn=Synth Bank A
1=Hollow Bells
.Note Names
[Drums]
36=Kick
.Controller Names
[Standard]
7=Volume
.Instrument Definitions
[Studio Synth]
Patch[0]=Synth Bank A
Patch[128]=Synth Bank B
Control=Standard
Drum[*,*]=0
BankSelMethod=1

[Drum Machine]
Patch[*]=Synth Bank A
Patch[3]=Synth Bank B
BankSelMethod=2
)";

// A patch reduced to the fields compared here; the defaulted equality lets a whole table be
// checked with one EXPECT_EQ.
struct TRow
{
    int Bank;
    int Program;
    std::string Name;
    bool operator==(const TRow &) const = default;
};

// Keeps the order of the instrument, so the comparisons below check the order of the import as
// well as its content.
std::vector<TRow> RowsOf(const TInstrument &instrument)
{
    std::vector<TRow> rows;
    for (int i = 0; i < instrument.PatchCount(); ++i) {
        const TPatch *patch = instrument.Patches(i);
        rows.push_back({patch->BankNo(), patch->PatchNo(), patch->PatchName()});
    }
    return rows;
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of TRow.
// A failure then shows 1/5/Square Lead instead of raw bytes.
void PrintTo(const TRow &row, std::ostream *out)
{
    *out << row.Bank << "/" << row.Program << "/" << row.Name;
}

} // namespace

TEST(InsFile, ReadsTheListsAndInstrumentsOfAFile)
{
    const TInsFile file = ParseInsFile(Fixture);
    ASSERT_EQ(file.Instruments.size(), 2u);
    EXPECT_EQ(file.Instruments[0].Name, "Studio Synth");
    EXPECT_EQ(file.Instruments[0].BankSelMethod, 1);
    EXPECT_EQ(file.Instruments[1].Name, "Drum Machine");
    ASSERT_EQ(file.PatchLists.count("Synth Bank A"), 1u);
    EXPECT_EQ(file.PatchLists.at("Synth Bank A").Names.at(5), "Square Lead");
    // Parsing only records the name of the base list; the names of A are merged in later, on
    // import.
    EXPECT_EQ(file.PatchLists.at("Synth Bank B").BasedOn, "Synth Bank A");
    // Note and controller names are not patch lists.
    EXPECT_EQ(file.PatchLists.count("Drums"), 0u);
}

TEST(InsFile, ImportMakesOnePatchPerBankAndProgramWithTheBankSelection)
{
    // A bank number in the file is MSB * 128 + LSB. With method 1 the MSB counts, so 128 becomes
    // bank 1; with method 2 the LSB counts, so 3 stays 3. BankChangeRec()[1] holds the controller
    // to match, 0 for the MSB and 32 for the LSB.
    const TInsFile file = ParseInsFile(Fixture);
    const std::unique_ptr<TInstrument> synth = ImportInsInstrument(file, "Studio Synth");
    EXPECT_EQ(synth->InstrumentName(), "Studio Synth");
    // Bank 128 is MSB 1; bank B keeps the names of A it does not replace.
    EXPECT_EQ(RowsOf(*synth), (std::vector<TRow>{{0, 0, "Warm Pad"},
                                                 {0, 1, "Glass Bells"},
                                                 {0, 5, "Square Lead"},
                                                 {1, 0, "Warm Pad"},
                                                 {1, 1, "Hollow Bells"},
                                                 {1, 5, "Square Lead"}}));
    EXPECT_EQ(synth->BankSelectionMode(), bsController);
    EXPECT_EQ(synth->BankChangeRec()[1], 0);
    EXPECT_EQ(synth->Patches(0)->PatchType(), ptAcousticPiano);   // General MIDI family of program 0

    const std::unique_ptr<TInstrument> drums = ImportInsInstrument(file, "Drum Machine");
    // "*" stands for bank 0 here; bank 3 by LSB.
    EXPECT_EQ(RowsOf(*drums).front(), (TRow{0, 0, "Warm Pad"}));
    // Program 5 is named only in bank A, so the last row shows the inheritance for bank 3 too.
    EXPECT_EQ(RowsOf(*drums).back(), (TRow{3, 5, "Square Lead"}));
    EXPECT_EQ(drums->BankChangeRec()[1], 32);
}

TEST(InsFile, MalformedLinesAreReportedWithTheirNumber)
{
    const struct
    {
        const char *Text;
        const char *Message;
    } cases[] = {
        {".Patch Names\n[A]\n0=One\nthis line has no value\n", "Line 4: expected name=value"},
        {".Patch Names\n[A]\n128=Too High\n", "Line 3: bad program number \"128\""},
        {".Patch Names\n[Unfinished\n", "Line 2: unfinished name"},
        {"[A]\n", "Line 1: a name before any section"},
        {".Patch Names\n0=One\n", "Line 2: a value outside any [name]"},
        {".Instrument Definitions\n[X]\nPatch[12a]=A\n", "Line 3: bad bank number \"12a\""},
        {".Instrument Definitions\n[X]\nPatch[1=A\n", "Line 3: unfinished bank"},
        {".Instrument Definitions\n[X]\nBankSelMethod=7\n", "Line 3: bad bank selection method"},
    };
    for (const auto &c : cases) {
        try {
            ParseInsFile(c.Text);
            // Not fatal, so the cases after this one still run.
            ADD_FAILURE() << "accepted: " << c.Text;
        } catch (const EInsFile &error) {
            // rfind with position 0 can match only at the start, so the message must begin with
            // the line number but may go on after the expected text.
            EXPECT_EQ(std::string(error.what()).rfind(c.Message, 0), 0u) << error.what();
        }
    }
}

TEST(InsFile, AnInstrumentThatCannotBeImportedMakesNoInstrument)
{
    const struct
    {
        const char *Text;
        const char *Message;
    } cases[] = {
        {".Instrument Definitions\n[X]\nPatch[0]=Missing\n", "Line 3: no patch names \"Missing\""},
        {".Patch Names\n[A]\nBasedOn=B\n[B]\nBasedOn=A\n.Instrument Definitions\n[X]\nPatch[0]=A\n",
         "patch names \"A\" are based on themselves"},
        {".Patch Names\n[A]\n0=One\n.Instrument Definitions\n[X]\nPatch[129]=A\n",
         "Line 6: bank 129 needs both bank select bytes"},
    };
    for (const auto &c : cases) {
        // Parsed outside the try: these files are well formed line by line, and only the import
        // finds the missing list, the loop from A to B and back, or bank 129. As 1 * 128 + 1 that
        // bank has a nonzero MSB and LSB, which one controller cannot select.
        const TInsFile file = ParseInsFile(c.Text);
        try {
            ImportInsInstrument(file, "X");
            ADD_FAILURE() << "imported: " << c.Text;
        } catch (const EInsFile &error) {
            // Searched anywhere in the text, since the message expected for the loop names no
            // line.
            EXPECT_NE(std::string(error.what()).find(c.Message), std::string::npos) << error.what();
        }
    }
    EXPECT_THROW(ImportInsInstrument(ParseInsFile(Fixture), "Not There"), EInsFile);
}

TEST(InsFile, NamesAreReadAsUtf8OrElseAsWindows1252)
{
    struct TCase
    {
        std::string Line, Utf8;
    };
    // A line is UTF-8 only if all of its bytes are valid as such; otherwise each byte is converted
    // by itself. So ED A0 80 is refused as a whole and gives three characters, C3 AD, C2 A0 and E2
    // 82 AC.
    const TCase cases[] = {
        {"Clavin\xf3va CVP", "Clavin\xc3\xb3va CVP"},         // Windows-1252 o acute
        {"Clavin\xc3\xb3va CVP", "Clavin\xc3\xb3va CVP"},     // valid UTF-8: the same bytes
        {"\x80 \x93Pad\x94 \x9f", "\xe2\x82\xac \xe2\x80\x9cPad\xe2\x80\x9d \xc5\xb8"}, // euro, quotes, Y diaeresis
        {"Caf\xc3", "Caf\xc3\x83"},                              // a cut-off sequence is no UTF-8
        {"\xed\xa0\x80", "\xc3\xad\xc2\xa0\xe2\x82\xac"}, // nor is an encoded surrogate
        {"Plain", "Plain"},
    };
    for (const TCase &c : cases)
        EXPECT_EQ(InsLineToUtf8(c.Line), c.Utf8) << c.Line;

    // The list is named in one line and used in another, so the lookup must work on the UTF-8 form
    // of both. The instrument is asked for by its UTF-8 name as well.
    const TInsFile file = ParseInsFile(".Patch Names\n[Bank \xc9]\n0=Pi\xe0no\n.Instrument Definitions\n"
                                       "[Clavin\xf3va CVP]\nPatch[0]=Bank \xc9\n");
    ASSERT_EQ(file.Instruments.size(), 1u);
    EXPECT_EQ(file.Instruments[0].Name, "Clavin\xc3\xb3va CVP");
    const auto instrument = ImportInsInstrument(file, "Clavin\xc3\xb3va CVP");
    ASSERT_EQ(instrument->PatchCount(), 1);
    EXPECT_EQ(instrument->Patches(0)->PatchName(), "Pi\xc3\xa0no");
}
