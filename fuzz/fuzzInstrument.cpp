// SPDX-License-Identifier: GPL-3.0-or-later
// Feeds arbitrary bytes to the instrument file reader. Whatever loads must
// save and load again to the same instrument, and saving that must give the
// same bytes: an instrument file never changes by being opened and saved.
#include "engine/cmpInstrument.h"
#include "model/unitStreams.h"

#include <cstdlib>
#include <vector>

static bool SamePatch(const TPatch &a, const TPatch &b)
{
    return a.Name() == b.Name() && a.Tag() == b.Tag() && a.BankNo() == b.BankNo() && a.PatchNo() == b.PatchNo() &&
           a.PatchName() == b.PatchName() && a.Comment() == b.Comment() &&
           a.DefaultChannel() == b.DefaultChannel() && a.MandatoryChannel() == b.MandatoryChannel() &&
           a.DefaultVolume() == b.DefaultVolume() && a.PatchType() == b.PatchType();
}

static bool SameInstrument(const TInstrument &a, const TInstrument &b)
{
    if (a.Name() != b.Name() || a.Tag() != b.Tag() || a.InstrumentName() != b.InstrumentName() ||
        a.BankChangeRec() != b.BankChangeRec() || a.PatchCount() != b.PatchCount())
        return false;
    for (int i = 0; i < a.PatchCount(); ++i)
        if (!SamePatch(*a.Patches(i), *b.Patches(i)))
            return false;
    return true;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    TInstrument loaded;
    try {
        TMemoryStream file(std::vector<uint8_t>(data, data + size));
        loaded.LoadFromStream(file);
    } catch (const EQuarvel &) {
        return 0;
    }
    std::vector<uint8_t> saved;
    try {
        saved = loaded.SaveToBytes();
    } catch (const EComponentStream &) {
        // A component name that does not fit a short string cannot come
        // from a file, which holds names as short strings.
        std::abort();
    }
    TInstrument reloaded;
    TMemoryStream again(saved);
    reloaded.LoadFromStream(again); // what was saved must load: an exception here is a finding
    if (!SameInstrument(loaded, reloaded) || reloaded.SaveToBytes() != saved)
        std::abort();
    return 0;
}
