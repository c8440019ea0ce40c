// SPDX-License-Identifier: GPL-3.0-or-later
// Instrument definitions: what a MIDI output device can play (its patches)
// and how it expects a bank to be selected. One instrument lives in one
// instrument file (".qvi"), a binary component stream beginning "TPF0".
//
// Instruments are made, read, edited and written on the user-interface thread
// only. The playback side reads BankChangeRec and the patches of an
// instrument that is not being changed at the same time.
#pragma once

#include "engine/unitComponentStream.h"
#include "model/unitExceptions.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class TStream;

// A value given to a patch that is outside the range of its property.
class EInstrument : public EQuarvel
{
public:
    using EQuarvel::EQuarvel;
};

using TBankNo = uint8_t;          // 0..127
using TPatchNo = uint8_t;         // 0..127
using TChannel = uint8_t;         // 0..15
using TControllerValue = uint8_t; // 0..127

// Category of a patch's sound. Files and the display both go by ordinal; the
// patch type pictures are indexed by it as well.
enum TPatchType : uint8_t {
    ptSynthPad,
    ptAcousticPiano,
    ptBrass,
    ptElectricPiano,
    ptMusicalEffect,
    ptWoodwind,
    ptStrings,
    ptBass,
    ptSynthComp,
    ptSynthLead,
    ptKeyboard, // shown as "Plucked"
    ptPlucked,  // shown as "Keyboards"
    ptOrgan,
    ptPercussion,
    ptChoir,
    ptSoundEffects,
    ptDrums,
};
constexpr int PatchTypeCount = 17;

// The identifier written in files, e.g. "ptAcousticPiano".
std::string_view PatchTypeIdent(TPatchType type);
// The name shown in lists, e.g. "Acoustic Piano". Ordinals 10 and 11 carry
// each other's words ("Plucked" for ptKeyboard, "Keyboards" for ptPlucked);
// existing files rely on that pairing.
std::string_view PatchTypeDisplayName(TPatchType type);
// The type whose identifier is ident (exact case); false when there is none.
bool PatchTypeFromIdent(std::string_view ident, TPatchType &type);

// Byte 0 of BankChangeRec: how the device selects a bank.
enum TBankSelectionMode : uint8_t {
    bsNone = 0,
    bsController = 1,    // controller BankChangeRec[1], value = bank
    bsProgramChange = 2, // program BankChangeRec[1 + bank] selects bank 0..7
};

// 9 bytes: mode, then controller number (controller mode) or the programs
// that select banks 0 to 7 (program-change mode). Carried unchanged from the
// file; a new instrument has all bytes 0.
using TBankChangeRec = std::array<uint8_t, 9>;

// The General MIDI percussion channel, channel 10 (9 counted from 0). A
// patch whose MandatoryChannel is this channel is a drum kit: its program
// selects a kit on that channel rather than a melodic sound.
inline constexpr int PercussionChannel = 9;

// One patch of an instrument: a bank and program with its name and category.
// Setters raise EInstrument for values outside the property's range.
class TPatch
{
public:
    // Component name; patches made by the instruments dialog have none.
    const std::string &Name() const { return FName; }
    void SetName(std::string name) { FName = std::move(name); }
    // Component tag, kept for files that carry one; normally 0.
    int32_t Tag() const { return FTag; }
    void SetTag(int32_t tag) { FTag = tag; }

    TBankNo BankNo() const { return FBankNo; }
    void SetBankNo(int bankNo);
    TPatchNo PatchNo() const { return FPatchNo; }
    void SetPatchNo(int patchNo);
    const std::string &PatchName() const { return FPatchName; }
    void SetPatchName(std::string name) { FPatchName = std::move(name); }
    const std::string &Comment() const { return FComment; }
    void SetComment(std::string comment) { FComment = std::move(comment); }
    TChannel DefaultChannel() const { return FDefaultChannel; }
    void SetDefaultChannel(int channel);
    TChannel MandatoryChannel() const { return FMandatoryChannel; }
    void SetMandatoryChannel(int channel);
    TControllerValue DefaultVolume() const { return FDefaultVolume; }
    void SetDefaultVolume(int volume);
    TPatchType PatchType() const { return FPatchType; }
    void SetPatchType(TPatchType type);
    // A drum kit, played on the percussion channel only.
    bool IsDrumKit() const { return FMandatoryChannel == PercussionChannel; }

private:
    std::string FName;
    int32_t FTag = 0;
    TBankNo FBankNo = 0;
    TPatchNo FPatchNo = 0;
    std::string FPatchName;
    std::string FComment;
    TChannel FDefaultChannel = 0;
    TChannel FMandatoryChannel = 0;
    TControllerValue FDefaultVolume = 0;
    TPatchType FPatchType = ptSynthPad;
};

// An instrument: its name, its bank selection and the patches it owns, in the
// order they were made or read. Patch pointers stay valid until the patch is
// deleted, the instrument is loaded again or the instrument is destroyed.
class TInstrument
{
public:
    TInstrument() = default;
    TInstrument(const TInstrument &) = delete;
    TInstrument &operator=(const TInstrument &) = delete;

    // Component name; the instruments dialog sets "Fred" before writing.
    const std::string &Name() const { return FName; }
    void SetName(std::string name) { FName = std::move(name); }
    int32_t Tag() const { return FTag; }
    void SetTag(int32_t tag) { FTag = tag; }

    const std::string &InstrumentName() const { return FInstrumentName; }
    void SetInstrumentName(std::string name) { FInstrumentName = std::move(name); }

    const TBankChangeRec &BankChangeRec() const { return FBankChangeRec; }
    void SetBankChangeRec(const TBankChangeRec &rec) { FBankChangeRec = rec; }
    // Byte 0 of BankChangeRec alone (the instruments dialog's radio group).
    uint8_t BankSelectionMode() const { return FBankChangeRec[0]; }
    void SetBankSelectionMode(uint8_t mode) { FBankChangeRec[0] = mode; }

    int PatchCount() const { return int(FPatches.size()); }
    // The patch at index 0..PatchCount()-1, in owned order.
    TPatch *Patches(int index) const { return FPatches.at(size_t(index)).get(); }
    // A new patch with initial values, owned by the instrument, appended last.
    TPatch *AddPatch();
    // Frees the patch; it leaves the instrument. Nothing when it is not one of
    // this instrument's patches.
    void DeletePatch(TPatch *patch);
    // The first patch, in owned order, whose PatchNo is patchNo and whose
    // BankNo is bankNo; nullptr when there is none.
    TPatch *FindPatch(int patchNo, int bankNo) const;
    // True when some patch is a drum kit.
    bool HasDrumKits() const;
    // Whether patch is one a track on channel (0..15) plays: on the
    // percussion channel the drum kits, where the instrument has any; on
    // the other channels, and on the percussion channel of an instrument
    // without drum kits, the patches that are not drum kits.
    bool PatchOnChannel(const TPatch &patch, int channel) const;
    // FindPatch among the patches a track on channel plays.
    TPatch *FindPatch(int patchNo, int bankNo, int channel) const;

    // Reads an instrument component from the stream's position. The stream
    // must hold one whole, valid instrument: on any failure the instrument is
    // left exactly as it was and the stream's position is restored.
    // Everything the instrument held before is replaced, the patches by those
    // of the stream. Raises EReadError for truncated data and
    // EComponentStream for anything else the stream gets wrong.
    void LoadFromStream(TStream &stream);
    // Same, for the file of that name; EFOpenError when it cannot be opened
    // or is not a regular file (a named pipe or a device is never opened).
    void LoadFromFile(const std::string &fileName);
    // The component stream of the instrument and its patches.
    std::vector<uint8_t> SaveToBytes() const;
    void SaveToStream(TStream &stream) const;
    // Creates or replaces the file; the old file stays intact when writing
    // fails (EFCreateError, EWriteError).
    void SaveToFile(const std::string &fileName) const;

private:
    void ReadComponent(TComponentReader &reader);
    void ReadProperty(TComponentReader &reader, const std::string &property);
    void WriteComponent(TComponentWriter &writer) const;

    std::string FName;
    int32_t FTag = 0;
    std::string FInstrumentName;
    TBankChangeRec FBankChangeRec{};
    std::vector<std::unique_ptr<TPatch>> FPatches;
};
