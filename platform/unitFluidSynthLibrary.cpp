// SPDX-License-Identifier: GPL-3.0-or-later
// FluidSynth, loaded when the built-in synthesizer is first opened.
//
// FluidSynth brings some sixty shared libraries (its audio back ends and
// their dependencies). Linking it would make every start of the program,
// the command-line modes included, map them all. Instead the program
// defines the few FluidSynth functions it calls (unitSoftSynth.cpp) as
// forwarders that load the library on first use and call its functions.
// Where the library cannot be loaded they fail as FluidSynth would (no
// settings, no synthesizer), so that opening device 0 fails cleanly.
#include <fluidsynth.h>

#include <dlfcn.h>

namespace {

// Stands in for the FluidSynth functions the program calls and passes each call on to the real
// library. The first call of a forwarder looks its symbol up through Resolve, which gets the
// library handle from here, and the forwarder keeps the resulting pointer in a static of its own
// for later calls. The handle is never closed, so those pointers stay valid until the process
// ends. A failed load or lookup is kept as well: a library installed while the program runs is not
// noticed before the next start.
void *FluidSynthLibrary()
{
    // The initializer of a local static runs once even when several threads arrive together; the
    // others wait for it, so the library is not opened twice from here.
    static void *const handle = [] {
        // The versioned name comes first because it pins the library's binary interface; the plain
        // name is only a fallback and may lead to another major version. RTLD_NOW makes a library
        // with unresolvable functions fail here, where the fallback can still be tried, instead of
        // in the middle of a later call.
        void *h = ::dlopen("libfluidsynth.so.3", RTLD_NOW | RTLD_LOCAL);
        return h ? h : ::dlopen("libfluidsynth.so", RTLD_NOW | RTLD_LOCAL);
    }();
    return handle;
}

// Function is a plain function type such as int(fluid_synth_t *, int), so the result is an
// ordinary function pointer. It is null both when the library did not load and when the library
// lacks that symbol, and the forwarders treat the two alike.
template <typename Function> Function *Resolve(const char *name)
{
    void *library = FluidSynthLibrary();
    // The lookup goes through the library's own handle because the forwarders carry the same
    // names: a search of the global scope could find the forwarder itself, which would then call
    // itself without end.
    return library ? reinterpret_cast<Function *>(::dlsym(library, name)) : nullptr;
}

} // namespace

// Defines name(params) to call the library's own name(args), or to return
// failed where it is missing.
#define QUARVEL_FLUID_FORWARD(result, name, params, args, failed)                                                 \
    extern "C" result name params                                                                                 \
    {                                                                                                             \
        static auto *const real = Resolve<result params>(#name);                                                  \
        if (!real)                                                                                                \
            return failed;                                                                                        \
        return real args;                                                                                         \
    }
// Without a result there is no failure to report, so the call does nothing when the symbol is
// missing. For the delete functions that fits: where the library did not load, the matching new
// functions returned null and there is nothing to free.
#define QUARVEL_FLUID_FORWARD_VOID(name, params, args)                                                            \
    extern "C" void name params                                                                                   \
    {                                                                                                             \
        static auto *const real = Resolve<void params>(#name);                                                    \
        if (real)                                                                                                 \
            real args;                                                                                            \
    }

// Parameters and arguments stand in parentheses so that their commas do not split the macro's own
// arguments, and the names in both lists must agree. The failure value follows the meaning of the
// result: nullptr for pointers, FLUID_FAILED for status codes, but 0 for fluid_synth_sfcount and
// fluid_is_soundfont, where FLUID_FAILED, being -1, would read as a count or as true.
QUARVEL_FLUID_FORWARD(fluid_log_function_t, fluid_set_log_function, (int level, fluid_log_function_t fun, void *data),
                      (level, fun, data), nullptr)

QUARVEL_FLUID_FORWARD(fluid_settings_t *, new_fluid_settings, (void), (), nullptr)
QUARVEL_FLUID_FORWARD_VOID(delete_fluid_settings, (fluid_settings_t * settings), (settings))
QUARVEL_FLUID_FORWARD(int, fluid_settings_setstr, (fluid_settings_t * settings, const char *name, const char *str),
                      (settings, name, str), FLUID_FAILED)
QUARVEL_FLUID_FORWARD(int, fluid_settings_setnum, (fluid_settings_t * settings, const char *name, double val),
                      (settings, name, val), FLUID_FAILED)
QUARVEL_FLUID_FORWARD(int, fluid_settings_getnum, (fluid_settings_t * settings, const char *name, double *val),
                      (settings, name, val), FLUID_FAILED)
QUARVEL_FLUID_FORWARD(int, fluid_settings_setint, (fluid_settings_t * settings, const char *name, int val),
                      (settings, name, val), FLUID_FAILED)
QUARVEL_FLUID_FORWARD(int, fluid_settings_getint, (fluid_settings_t * settings, const char *name, int *val),
                      (settings, name, val), FLUID_FAILED)

QUARVEL_FLUID_FORWARD(fluid_synth_t *, new_fluid_synth, (fluid_settings_t * settings), (settings), nullptr)
QUARVEL_FLUID_FORWARD_VOID(delete_fluid_synth, (fluid_synth_t * synth), (synth))
QUARVEL_FLUID_FORWARD(int, fluid_synth_sfload, (fluid_synth_t * synth, const char *filename, int reset_presets),
                      (synth, filename, reset_presets), FLUID_FAILED)
QUARVEL_FLUID_FORWARD(int, fluid_synth_sfunload, (fluid_synth_t * synth, int id, int reset_presets),
                      (synth, id, reset_presets), FLUID_FAILED)
QUARVEL_FLUID_FORWARD(int, fluid_synth_sfcount, (fluid_synth_t * synth), (synth), 0)
QUARVEL_FLUID_FORWARD(fluid_sfont_t *, fluid_synth_get_sfont, (fluid_synth_t * synth, unsigned int num),
                      (synth, num), nullptr)
QUARVEL_FLUID_FORWARD(const char *, fluid_sfont_get_name, (fluid_sfont_t * sfont), (sfont), nullptr)
QUARVEL_FLUID_FORWARD(int, fluid_is_soundfont, (const char *filename), (filename), 0)
QUARVEL_FLUID_FORWARD(int, fluid_synth_noteon, (fluid_synth_t * synth, int chan, int key, int vel),
                      (synth, chan, key, vel), FLUID_FAILED)
QUARVEL_FLUID_FORWARD(int, fluid_synth_noteoff, (fluid_synth_t * synth, int chan, int key), (synth, chan, key),
                      FLUID_FAILED)
QUARVEL_FLUID_FORWARD(int, fluid_synth_cc, (fluid_synth_t * synth, int chan, int ctrl, int val),
                      (synth, chan, ctrl, val), FLUID_FAILED)
QUARVEL_FLUID_FORWARD(int, fluid_synth_pitch_bend, (fluid_synth_t * synth, int chan, int val), (synth, chan, val),
                      FLUID_FAILED)
QUARVEL_FLUID_FORWARD(int, fluid_synth_program_change, (fluid_synth_t * synth, int chan, int program),
                      (synth, chan, program), FLUID_FAILED)
QUARVEL_FLUID_FORWARD(int, fluid_synth_channel_pressure, (fluid_synth_t * synth, int chan, int val),
                      (synth, chan, val), FLUID_FAILED)
QUARVEL_FLUID_FORWARD(int, fluid_synth_key_pressure, (fluid_synth_t * synth, int chan, int key, int val),
                      (synth, chan, key, val), FLUID_FAILED)
QUARVEL_FLUID_FORWARD(int, fluid_synth_all_sounds_off, (fluid_synth_t * synth, int chan), (synth, chan),
                      FLUID_FAILED)
QUARVEL_FLUID_FORWARD(int, fluid_synth_system_reset, (fluid_synth_t * synth), (synth), FLUID_FAILED)
QUARVEL_FLUID_FORWARD_VOID(fluid_synth_set_gain, (fluid_synth_t * synth, float gain), (synth, gain))

QUARVEL_FLUID_FORWARD(fluid_audio_driver_t *, new_fluid_audio_driver, (fluid_settings_t * settings, fluid_synth_t *synth),
                      (settings, synth), nullptr)
QUARVEL_FLUID_FORWARD_VOID(delete_fluid_audio_driver, (fluid_audio_driver_t * driver), (driver))
