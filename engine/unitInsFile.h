// SPDX-License-Identifier: GPL-3.0-or-later
// Instrument definition files in the widespread ".ins" text format: named
// lists of patch names (section ".Patch Names"), and instruments (section
// ".Instrument Definitions") that name, per bank, the list of their patches.
//
//   .Patch Names
//   [Synth Bank A]
//   0=Warm Pad
//   .Instrument Definitions
//   [My Synth]
//   Patch[0]=Synth Bank A      ; bank number = MSB * 128 + LSB, or * for any
//   BankSelMethod=1            ; 0 MSB+LSB, 1 MSB only, 2 LSB only, 3 patch
//
// Lines starting with ';' are comments. The other sections (note,
// controller, RPN and NRPN names) are read over. Plain C++, any thread.
#pragma once

#include "engine/cmpInstrument.h"
#include "model/unitExceptions.h"

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// A malformed ".ins" file; the message names the line ("Line 12: ...").
class EInsFile : public EQuarvel
{
public:
    using EQuarvel::EQuarvel;
};

struct TInsPatchList
{
    std::map<int, std::string> Names;   // program 0..127 -> name
    std::string BasedOn;                // a list whose names this one extends
    int Line = 0;
};

struct TInsBank
{
    int Bank = -1;          // MSB * 128 + LSB; -1 for "*" (any other bank)
    std::string List;       // name of its patch list
    int Line = 0;
};

struct TInsInstrument
{
    std::string Name;
    std::vector<TInsBank> Banks;
    int BankSelMethod = 0;
    int Line = 0;
};

struct TInsFile
{
    std::map<std::string, TInsPatchList> PatchLists;
    std::vector<TInsInstrument> Instruments;   // in file order
};

// A line of an ".ins" file as UTF-8: the line itself when it is valid UTF-8,
// otherwise its bytes read as Windows-1252 (the code page most such files
// were written in, e.g. "Clavin\xf3va" for "Clavinóva").
std::string InsLineToUtf8(std::string_view line);

// Reads the whole text; EInsFile for the first malformed line, so that
// nothing is taken from a file that is partly wrong. Names come out in UTF-8
// (InsLineToUtf8, line by line).
TInsFile ParseInsFile(std::string_view text);

// The instrument of that name made into a program instrument: one patch per
// bank and program its lists name, in bank and program order, with General
// MIDI categories, and the bank selection of its method. EInsFile when the
// name is not in the file, a list it names is missing, or a bank number
// does not fit the program's banks 0..127.
std::unique_ptr<TInstrument> ImportInsInstrument(const TInsFile &file, const std::string &name);
