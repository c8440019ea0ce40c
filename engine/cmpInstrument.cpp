// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/cmpInstrument.h"

#include "model/unitStreams.h"

#include <algorithm>

namespace {

// Keeps an instrument's patches and reads and writes them as a binary component stream: signature,
// class and name, properties up to an end mark, then the patches in a like form and a last end
// mark. LoadFromStream fills a scratch instrument through ReadComponent and takes over its content
// only after success. Saving builds all the bytes through WriteComponent before any output is
// touched. The patch setters check ranges and the reader checks the same limits first, so a change
// to a limit must be made in both.
struct TPatchTypeInfo
{
    // Written to files and compared exactly, case included; a changed word makes files that hold
    // the old one unreadable.
    std::string_view Ident;
    std::string_view DisplayName;
};

// Indexed by the TPatchType value, so the rows must stay in the order of that type.
constexpr TPatchTypeInfo PatchTypeInfos[PatchTypeCount] = {
    {"ptSynthPad", "Synth Pad"},
    {"ptAcousticPiano", "Acoustic Piano"},
    {"ptBrass", "Brass"},
    {"ptElectricPiano", "Electric Piano"},
    {"ptMusicalEffect", "Musical Effect"},
    {"ptWoodwind", "Winds"},
    {"ptStrings", "Strings"},
    {"ptBass", "Basses"},
    {"ptSynthComp", "Synth Comp"},
    {"ptSynthLead", "Synth Lead"},
    // The words of these two are crossed on purpose: files written by earlier
    // versions store guitars as ptKeyboard and show them as "Plucked".
    {"ptKeyboard", "Plucked"},
    {"ptPlucked", "Keyboards"},
    {"ptOrgan", "Organ"},
    {"ptPercussion", "Percussion"},
    {"ptChoir", "Choir"},
    {"ptSoundEffects", "Sound Effects"},
    {"ptDrums", "Drum Voices"},
};

constexpr std::string_view InstrumentClass = "TInstrument";
constexpr std::string_view PatchClass = "TPatch";

bool InRange(int value, int maximum)
{
    return value >= 0 && value <= maximum;
}

// Works on the int before the setter casts it to the field's own type, so an outside value is
// refused instead of being cut to fit. SetBankNo(128) throws "BankNo 128 is outside 0..127" and
// leaves the field as it was.
void CheckSetter(const char *property, int value, int maximum)
{
    if (!InRange(value, maximum))
        throw EInstrument(std::string(property) + " " + std::to_string(value) + " is outside 0.." +
                          std::to_string(maximum));
}

[[noreturn]] void InvalidPropertyValue()
{
    throw EComponentStream("Invalid property value");
}

// Checking here makes a bad number in a stream fail as "Invalid property value" before the setter
// can raise its own error.
int ReadRanged(TComponentReader &reader, int maximum)
{
    int value = reader.ReadInteger();
    if (!InRange(value, maximum))
        InvalidPropertyValue();
    return value;
}

// The component-base properties every streamed class knows. "Left" and "Top"
// are the design position a form designer may store; they mean nothing here
// and are skipped.
bool ReadBaseProperty(TComponentReader &reader, const std::string &property, int32_t &tag)
{
    // True means that the property's value has been consumed; tag changes only for "Tag".
    if (property == "Tag") {
        tag = reader.ReadInteger();
        return true;
    }
    if (property == "Left" || property == "Top") {
        // The value is unused but must be read, or the reader would take it for the next property
        // name.
        reader.ReadInteger();
        return true;
    }
    return false;
}

void ReadPatchProperty(TComponentReader &reader, TPatch &patch, const std::string &property)
{
    // Starts from the present tag, because SetTag also runs after a skipped "Left" or "Top" and
    // must then change nothing.
    int32_t tag = patch.Tag();
    if (ReadBaseProperty(reader, property, tag))
        patch.SetTag(tag);
    else if (property == "BankNo")
        patch.SetBankNo(ReadRanged(reader, 127));
    else if (property == "PatchNo")
        patch.SetPatchNo(ReadRanged(reader, 127));
    else if (property == "PatchName")
        patch.SetPatchName(reader.ReadString());
    else if (property == "Comment")
        patch.SetComment(reader.ReadString());
    else if (property == "DefaultChannel")
        patch.SetDefaultChannel(ReadRanged(reader, 15));
    else if (property == "MandatoryChannel")
        patch.SetMandatoryChannel(ReadRanged(reader, 15));
    else if (property == "DefaultVolume")
        patch.SetDefaultVolume(ReadRanged(reader, 127));
    else if (property == "PatchType") {
        // Has no value until the lookup succeeds; on an unknown word InvalidPropertyValue throws,
        // so it is never used unset.
        TPatchType type;
        if (!PatchTypeFromIdent(reader.ReadIdent(), type))
            InvalidPropertyValue();
        patch.SetPatchType(type);
    } else
        throw EComponentStream("Property " + property + " does not exist");
}

// Reads property records up to the zero byte that ends them, naming the
// component and property in any error so that a bad file can be found.
template <typename ReadOne>
void ReadProperties(TComponentReader &reader, const std::string &componentLabel, ReadOne readOne)
{
    // readOne must consume exactly one value, since the next byte is taken as the end mark or the
    // next name.
    while (!reader.EndOfList()) {
        // Outside the try block: a failure here has no property name to report and passes on
        // without a label.
        std::string property = reader.ReadStr();
        try {
            readOne(property);
        } catch (const EComponentStream &e) {
            // A bad bank number in a patch named Patch1 reads "Error reading Patch1.BankNo:
            // Invalid property value". Both error types leave as EComponentStream.
            throw EComponentStream("Error reading " + componentLabel + "." + property + ": " + e.Message());
        } catch (const EInstrument &e) {
            throw EComponentStream("Error reading " + componentLabel + "." + property + ": " + e.Message());
        }
    }
    reader.ReadListEnd();
}

// Class names the stream may hold; anything else is unknown to the reader.
void ExpectClass(const std::string &className, std::string_view expected)
{
    if (className == expected)
        return;
    // A known class in the wrong place, such as a patch where the instrument should stand, is a
    // format error; other names are reported as not found.
    if (className == InstrumentClass || className == PatchClass)
        throw EComponentStream("Invalid stream format");
    throw EComponentStream("Class " + className + " not found");
}

std::unique_ptr<TPatch> ReadPatch(TComponentReader &reader)
{
    reader.SkipPrefix();
    ExpectClass(reader.ReadStr(), PatchClass);
    auto patch = std::make_unique<TPatch>();
    patch->SetName(reader.ReadStr());
    // A component without a name goes by its class name in error messages.
    std::string label = patch->Name().empty() ? std::string(PatchClass) : patch->Name();
    ReadProperties(reader, label, [&](const std::string &property) {
        ReadPatchProperty(reader, *patch, property);
    });
    // A patch owns nothing; its list of children must be empty.
    if (!reader.EndOfList())
        throw EComponentStream("Invalid stream format");
    // The second of two end marks: ReadProperties took the one after the properties, this one
    // closes the list of children.
    reader.ReadListEnd();
    return patch;
}

void WritePatch(TComponentWriter &writer, const TPatch &patch)
{
    writer.WriteStr(PatchClass);
    writer.WriteStr(patch.Name());
    // A zero tag and empty texts are left out; the numbers and the type are written even when they
    // are zero.
    if (patch.Tag() != 0) {
        writer.WriteStr("Tag");
        writer.WriteInteger(patch.Tag());
    }
    writer.WriteStr("BankNo");
    writer.WriteInteger(patch.BankNo());
    writer.WriteStr("PatchNo");
    writer.WriteInteger(patch.PatchNo());
    if (!patch.PatchName().empty()) {
        writer.WriteStr("PatchName");
        writer.WriteString(patch.PatchName());
    }
    if (!patch.Comment().empty()) {
        writer.WriteStr("Comment");
        writer.WriteString(patch.Comment());
    }
    writer.WriteStr("DefaultChannel");
    writer.WriteInteger(patch.DefaultChannel());
    writer.WriteStr("MandatoryChannel");
    writer.WriteInteger(patch.MandatoryChannel());
    writer.WriteStr("DefaultVolume");
    writer.WriteInteger(patch.DefaultVolume());
    writer.WriteStr("PatchType");
    writer.WriteIdent(PatchTypeIdent(patch.PatchType()));
    writer.WriteListEnd(); // properties
    writer.WriteListEnd(); // children
}

} // namespace

// ---------------------------------------------------------------- patch types

std::string_view PatchTypeIdent(TPatchType type)
{
    // A type at or above PatchTypeCount gets the first row instead of reading past the table.
    return PatchTypeInfos[type < PatchTypeCount ? type : 0].Ident;
}

std::string_view PatchTypeDisplayName(TPatchType type)
{
    return PatchTypeInfos[type < PatchTypeCount ? type : 0].DisplayName;
}

bool PatchTypeFromIdent(std::string_view ident, TPatchType &type)
{
    // On false, type is left untouched.
    for (int i = 0; i < PatchTypeCount; ++i) {
        if (PatchTypeInfos[i].Ident == ident) {
            type = TPatchType(i);
            return true;
        }
    }
    return false;
}

// ---------------------------------------------------------------- patch

void TPatch::SetBankNo(int bankNo)
{
    CheckSetter("BankNo", bankNo, 127);
    FBankNo = TBankNo(bankNo);
}

void TPatch::SetPatchNo(int patchNo)
{
    CheckSetter("PatchNo", patchNo, 127);
    FPatchNo = TPatchNo(patchNo);
}

void TPatch::SetDefaultChannel(int channel)
{
    CheckSetter("DefaultChannel", channel, 15);
    FDefaultChannel = TChannel(channel);
}

void TPatch::SetMandatoryChannel(int channel)
{
    CheckSetter("MandatoryChannel", channel, 15);
    FMandatoryChannel = TChannel(channel);
}

void TPatch::SetDefaultVolume(int volume)
{
    CheckSetter("DefaultVolume", volume, 127);
    FDefaultVolume = TControllerValue(volume);
}

void TPatch::SetPatchType(TPatchType type)
{
    // The limit is the last row of PatchTypeInfos, which keeps a stored type valid as its index.
    CheckSetter("PatchType", type, PatchTypeCount - 1);
    FPatchType = type;
}

// ---------------------------------------------------------------- instrument

TPatch *TInstrument::AddPatch()
{
    FPatches.push_back(std::make_unique<TPatch>());
    // The instrument owns the patch. Each one has its own heap allocation, so the pointer survives
    // growth of the list, until the patch is deleted or another instrument is loaded.
    return FPatches.back().get();
}

void TInstrument::DeletePatch(TPatch *patch)
{
    // Compares addresses, not contents. A pointer that is not in the list changes nothing; after a
    // match it dangles.
    auto it = std::find_if(FPatches.begin(), FPatches.end(),
                           [patch](const std::unique_ptr<TPatch> &p) { return p.get() == patch; });
    if (it != FPatches.end())
        FPatches.erase(it);
}

TPatch *TInstrument::FindPatch(int patchNo, int bankNo) const
{
    // Numbers need not be unique: the first match in list order wins, drum kit or not. The
    // overload with a channel tells the two apart.
    for (const auto &patch : FPatches)
        if (patch->PatchNo() == patchNo && patch->BankNo() == bankNo)
            return patch.get();
    return nullptr;
}

bool TInstrument::HasDrumKits() const
{
    return std::any_of(FPatches.begin(), FPatches.end(),
                       [](const std::unique_ptr<TPatch> &patch) { return patch->IsDrumKit(); });
}

bool TInstrument::PatchOnChannel(const TPatch &patch, int channel) const
{
    // On the percussion channel only drum kits fit, provided the instrument has one; without kits
    // that channel takes ordinary patches, as the others do.
    const bool drums = channel == PercussionChannel && HasDrumKits();
    return patch.IsDrumKit() == drums;
}

TPatch *TInstrument::FindPatch(int patchNo, int bankNo, int channel) const
{
    // The rule of PatchOnChannel, worked out once because HasDrumKits walks the list. If a kit and
    // an ordinary patch both have bank 0 and patch 0, the percussion channel finds the kit and
    // other channels the ordinary patch.
    const bool drums = channel == PercussionChannel && HasDrumKits();
    for (const auto &patch : FPatches)
        if (patch->IsDrumKit() == drums && patch->PatchNo() == patchNo && patch->BankNo() == bankNo)
            return patch.get();
    return nullptr;
}

void TInstrument::ReadProperty(TComponentReader &reader, const std::string &property)
{
    if (ReadBaseProperty(reader, property, FTag))
        return;
    if (property == "InstrumentName") {
        FInstrumentName = reader.ReadString();
    } else if (property == "BankChangeRec") {
        std::vector<uint8_t> bytes = reader.ReadBinary();
        // The record has a fixed size, so shorter or longer data is refused before the copy could
        // run past it.
        if (bytes.size() != FBankChangeRec.size())
            InvalidPropertyValue();
        std::copy(bytes.begin(), bytes.end(), FBankChangeRec.begin());
    } else {
        throw EComponentStream("Property " + property + " does not exist");
    }
}

// Reads into this instrument, which must be freshly made: LoadFromStream
// reads into a scratch instrument and only takes its content once the whole
// stream has been read.
void TInstrument::ReadComponent(TComponentReader &reader)
{
    reader.ReadSignature();
    reader.SkipPrefix();
    ExpectClass(reader.ReadStr(), InstrumentClass);
    FName = reader.ReadStr();
    std::string label = FName.empty() ? std::string(InstrumentClass) : FName;
    ReadProperties(reader, label, [&](const std::string &property) { ReadProperty(reader, property); });
    while (!reader.EndOfList())
        FPatches.push_back(ReadPatch(reader));
    reader.ReadListEnd();
}

void TInstrument::LoadFromStream(TStream &stream)
{
    // Kept so that a failure can put the stream back and a success can move it on by just the
    // bytes used.
    const int64_t start = stream.Position();
    // A position beyond the end counts as nothing available, not as a negative size.
    const int64_t available = std::max<int64_t>(stream.Size() - start, 0);
    TInstrument scratch;
    try {
        // Any file can be picked as an instrument file: the rest of it is
        // only read into memory once it begins like a component stream.
        std::vector<uint8_t> bytes(size_t(std::min<int64_t>(available, 4)));
        stream.ReadBuffer(bytes.data(), int64_t(bytes.size()));
        // Without the signature the reader gets at most these 4 bytes, and ReadComponent is left
        // to refuse them.
        if (bytes.size() == 4 && std::equal(bytes.begin(), bytes.end(), "TPF0")) {
            bytes.resize(size_t(available));
            // Growing the vector keeps its first 4 bytes, so the rest goes in behind them: of 100
            // bytes available, 96 are read here.
            stream.ReadBuffer(bytes.data() + 4, available - 4);
        }
        TComponentReader reader(bytes.data(), bytes.size());
        scratch.ReadComponent(reader);
        // The whole rest was read, but only the component counts as consumed: from 10, one of 60
        // bytes leaves the stream at 70, ready for whatever follows.
        stream.SetPosition(start + int64_t(reader.Position()));
    } catch (...) {
        stream.SetPosition(start);
        throw;
    }
    // Nothing before this line changed the instrument, so a failed load keeps the old content. The
    // old patches are destroyed here, and pointers to them become invalid.
    FName = std::move(scratch.FName);
    FTag = scratch.FTag;
    FInstrumentName = std::move(scratch.FInstrumentName);
    FBankChangeRec = scratch.FBankChangeRec;
    FPatches = std::move(scratch.FPatches);
}

void TInstrument::LoadFromFile(const std::string &fileName)
{
    // Instrument files are named in the settings, so anything may stand
    // there: the stream opens only a regular file, and never waits in the
    // open of a named pipe.
    TFileStream stream(fileName, TFileStream::fmOpenRead);
    LoadFromStream(stream);
}

void TInstrument::WriteComponent(TComponentWriter &writer) const
{
    // The order must match ReadComponent: properties up to their end mark, then patches up to the
    // next.
    writer.WriteSignature();
    writer.WriteStr(InstrumentClass);
    writer.WriteStr(FName);
    if (FTag != 0) {
        writer.WriteStr("Tag");
        writer.WriteInteger(FTag);
    }
    if (!FInstrumentName.empty()) {
        writer.WriteStr("InstrumentName");
        writer.WriteString(FInstrumentName);
    }
    writer.WriteStr("BankChangeRec");
    // Written at full size, because ReadProperty accepts no other length.
    writer.WriteBinary(FBankChangeRec.data(), FBankChangeRec.size());
    writer.WriteListEnd(); // properties
    for (const auto &patch : FPatches)
        WritePatch(writer, *patch);
    writer.WriteListEnd(); // patches
}

std::vector<uint8_t> TInstrument::SaveToBytes() const
{
    TComponentWriter writer;
    WriteComponent(writer);
    return writer.Bytes();
}

void TInstrument::SaveToStream(TStream &stream) const
{
    // Encoded completely first, so that an error while encoding writes nothing to the stream.
    std::vector<uint8_t> bytes = SaveToBytes();
    stream.WriteBuffer(bytes.data(), int64_t(bytes.size()));
}

void TInstrument::SaveToFile(const std::string &fileName) const
{
    // The bytes are complete before the file is touched, and the old file is
    // replaced only once the new one is fully on disk.
    std::vector<uint8_t> bytes = SaveToBytes();
    TSafeFileStream stream(fileName);
    stream.WriteBuffer(bytes.data(), int64_t(bytes.size()));
    // Reached only if the write did not throw.
    stream.Commit();
}
