// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/unitInsFile.h"
#include "engine/unitUtf8.h"

#include "engine/unitGeneralMidi.h"

#include <algorithm>
#include <charconv>
#include <set>

namespace {

// Reads instrument definition text into lists and instruments, then builds one program instrument
// from the result. ParseInsFile goes line by line, carrying the current section and the open
// [name] from one line to the next, and stops at the first malformed line by throwing through
// Fail. List names are not resolved while parsing, so a list may come after the instrument that
// uses it. ImportInsInstrument follows them later: ListNames merges a list with those it is based
// on, and ProgramBank folds the file's bank number into the program's range.
enum class TSection { None, PatchNames, InstrumentDefinitions, Other };

// The result is a view into the caller's text, so it must not outlive that text.
std::string_view Trim(std::string_view text)
{
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && space(text.back()))
        text.remove_suffix(1);
    return text;
}

// Being noreturn, it lets a function such as ProgramBank end in a call to it without returning a
// value.
[[noreturn]] void Fail(int line, const std::string &what)
{
    throw EInsFile("Line " + std::to_string(line) + ": " + what);
}

// The whole text must be a number, so "12x" fails. value may have been overwritten even then, so
// callers use it only after true.
bool ToInt(std::string_view text, int &value)
{
    text = Trim(text);
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

// The match is exact, case included; any other section name gives Other, whose entries are read
// over.
TSection SectionOf(std::string_view name)
{
    if (name == ".Patch Names")
        return TSection::PatchNames;
    if (name == ".Instrument Definitions")
        return TSection::InstrumentDefinitions;
    return TSection::Other;
}

// "Patch[12]" or "Patch[*]": the bank, -1 for "*"; false when key is not a
// patch key.
bool PatchKey(std::string_view key, int line, int &bank)
{
    if (key.substr(0, 6) != "Patch[")
        return false;
    // The key has at least the six characters of "Patch[" here, and a bare "Patch[" fails this
    // test because it ends in '['. The size - 7 below therefore cannot wrap.
    if (key.back() != ']')
        Fail(line, "unfinished bank in \"" + std::string(key) + "\"");
    const std::string_view inside = key.substr(6, key.size() - 7);
    if (Trim(inside) == "*") {
        bank = -1;
        return true;
    }
    // 16383 is 127 * 128 + 127, the highest number two 7-bit bank bytes can form.
    if (!ToInt(inside, bank) || bank < 0 || bank > 16383)
        Fail(line, "bad bank number \"" + std::string(inside) + "\"");
    return true;
}

} // namespace

std::string InsLineToUtf8(std::string_view line)
{
    return IsValidUtf8(line) ? std::string(line) : Windows1252ToUtf8(line);
}

TInsFile ParseInsFile(std::string_view text)
{
    TInsFile file;
    TSection section = TSection::None;
    TInsPatchList *list = nullptr;
    TInsInstrument *instrument = nullptr;
    bool inEntry = false;
    int lineNo = 0;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        // This copy owns the characters that line, key and value point into during this pass;
        // whatever is kept must be copied into a std::string.
        const std::string decoded = InsLineToUtf8(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        ++lineNo;
        const std::string_view line = Trim(decoded);
        if (line.empty() || line.front() == ';')
            continue;
        // A new section closes the open entry, so a value before the next [name] is an error.
        if (line.front() == '.') {
            section = SectionOf(line);
            list = nullptr;
            instrument = nullptr;
            inEntry = false;
            continue;
        }
        if (line.front() == '[') {
            if (line.back() != ']' || line.size() < 3)
                Fail(lineNo, "unfinished name \"" + std::string(line) + "\"");
            if (section == TSection::None)
                Fail(lineNo, "a name before any section");
            const std::string name(Trim(line.substr(1, line.size() - 2)));
            list = nullptr;
            instrument = nullptr;
            inEntry = true;
            if (section == TSection::PatchNames) {
                list = &file.PatchLists[name];
                list->Names.clear();
                list->Line = lineNo;
            } else if (section == TSection::InstrumentDefinitions) {
                file.Instruments.push_back({name, {}, 0, lineNo});
                // A later push_back may move the instruments, but every [name] line resets this
                // pointer first, so it is never used after such a move.
                instrument = &file.Instruments.back();
            }
            continue;
        }
        // The first '=' splits the line, so a name may contain more of them: "0=A=B" names program
        // 0 "A=B". This check also applies in sections that are otherwise read over.
        const size_t equals = line.find('=');
        if (equals == std::string_view::npos || equals == 0)
            Fail(lineNo, "expected name=value, found \"" + std::string(line) + "\"");
        if (!inEntry)
            Fail(lineNo, "a value outside any [name]");
        const std::string_view key = Trim(line.substr(0, equals));
        const std::string_view value = Trim(line.substr(equals + 1));
        if (list) {
            int program = 0;
            if (key == "BasedOn")
                list->BasedOn = std::string(value);
            else if (!ToInt(key, program) || program < 0 || program > 127)
                Fail(lineNo, "bad program number \"" + std::string(key) + "\"");
            else
                list->Names[program] = std::string(value);
        } else if (instrument) {
            int bank = 0;
            if (PatchKey(key, lineNo, bank)) {
                instrument->Banks.push_back({bank, std::string(value), lineNo});
            } else if (key == "BankSelMethod") {
                if (!ToInt(value, instrument->BankSelMethod) || instrument->BankSelMethod < 0 ||
                    instrument->BankSelMethod > 3)
                    Fail(lineNo, "bad bank selection method \"" + std::string(value) + "\"");
            }
            // Controllers, drum keys and the rest do not concern the
            // program's instruments.
        }
    }
    return file;
}

namespace {

// The names of a list with those of the lists it is based on beneath them.
std::map<int, std::string> ListNames(const TInsFile &file, const std::string &name, int line)
{
    // Walks the BasedOn chain from the list towards its bases. If A names program 0 and its base B
    // names 0 and 1, the result has A's 0 and B's 1.
    std::map<int, std::string> names;
    std::set<std::string> seen;
    std::string current = name;
    while (!current.empty()) {
        const auto found = file.PatchLists.find(current);
        if (found == file.PatchLists.end())
            Fail(line, "no patch names \"" + current + "\"");
        // Without this check, lists based on each other, such as A on B and B on A, would loop
        // forever.
        if (!seen.insert(current).second)
            Fail(found->second.Line, "patch names \"" + current + "\" are based on themselves");
        for (const auto &[program, patchName] : found->second.Names)
            names.emplace(program, patchName);   // the list's own names win
        current = found->second.BasedOn;
    }
    return names;
}

// The program's bank 0..127 for the bank number of the file (MSB * 128 +
// LSB), as the device's method selects it.
int ProgramBank(const TInsBank &bank, int method)
{
    const int msb = bank.Bank / 128;
    const int lsb = bank.Bank % 128;
    if (bank.Bank < 0)
        return 0;
    // Bank 640 is 5 * 128, so it becomes 5 by its upper byte; bank 5 has no upper byte and stays
    // 5. Bank 643 (5 * 128 + 3) gives 3 with method 2 and is refused with the others.
    if (method == 2 || msb == 0)   // LSB only, or no MSB at all
        return lsb;
    if (lsb == 0)
        return msb;
    Fail(bank.Line, "bank " + std::to_string(bank.Bank) + " needs both bank select bytes");
}

} // namespace

std::unique_ptr<TInstrument> ImportInsInstrument(const TInsFile &file, const std::string &name)
{
    // When several instruments share the name, the first in the file is taken.
    const auto found = std::find_if(file.Instruments.begin(), file.Instruments.end(),
                                    [&](const TInsInstrument &item) { return item.Name == name; });
    if (found == file.Instruments.end())
        throw EInsFile("No instrument \"" + name + "\" in the file");

    // Explicit banks first; "*" fills bank 0 only when bank 0 is not given.
    std::map<int, std::map<int, std::string>> banks;
    for (const TInsBank &bank : found->Banks)
        if (bank.Bank >= 0)
            banks[ProgramBank(bank, found->BankSelMethod)] = ListNames(file, bank.List, bank.Line);
    // Runs after the explicit banks so that they take precedence. The first "*" fills bank 0, and
    // later ones are skipped without looking up their lists.
    for (const TInsBank &bank : found->Banks)
        if (bank.Bank < 0 && !banks.count(0))
            banks[0] = ListNames(file, bank.List, bank.Line);

    auto instrument = std::make_unique<TInstrument>();
    instrument->SetInstrumentName(name);
    // Both maps are sorted by key, which gives the patches their bank and program order.
    for (const auto &[bankNo, names] : banks)
        for (const auto &[program, patchName] : names) {
            TPatch *patch = instrument->AddPatch();
            patch->SetBankNo(bankNo);
            patch->SetPatchNo(program);
            patch->SetPatchName(patchName);
            // The category follows from the program number alone, whatever the patch is called.
            patch->SetPatchType(GeneralMidiPatchType(program));
        }
    // Bank select by controller 0 (MSB) or 32 (LSB); patch-select devices
    // have no bank changes the program can send.
    TBankChangeRec rec{};
    if (found->BankSelMethod <= 1) {
        rec[0] = bsController;
        rec[1] = 0;
    } else if (found->BankSelMethod == 2) {
        rec[0] = bsController;
        rec[1] = 32;
    }
    instrument->SetBankChangeRec(rec);
    return instrument;
}
