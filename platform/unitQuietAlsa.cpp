// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/unitQuietAlsa.h"

#include <alsa/asoundlib.h>
#include <dlfcn.h>
#include <mutex>

namespace {
void IgnoreAlsaError(const char *, int, const char *, int, const char *, ...) {}
} // namespace

void QuietAlsaLibrary()
{
    static std::once_flag once;
    // The library is not linked: it comes with the ALSA devices' module or
    // with FluidSynth's audio drivers, whichever asks for quiet first.
    std::call_once(once, [] {
        void *library = ::dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);
        if (!library)
            return;
        if (auto *setHandler = reinterpret_cast<decltype(&snd_lib_error_set_handler)>(
                ::dlsym(library, "snd_lib_error_set_handler")))
            setHandler(IgnoreAlsaError);
    });
}
