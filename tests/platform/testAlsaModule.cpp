// SPDX-License-Identifier: GPL-3.0-or-later
// The ALSA sequencer's devices come from a module beside the program, loaded
// only when the system's devices are listed.
#include "platform/unitAlsaMidi.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <filesystem>
#include <unistd.h>

// Loads the ALSA module by hand and compares its two entry points with what the program's own
// loading functions report.
TEST(AlsaModule, IsBuiltBesideTheProgramWithItsEntryPoints)
{
    // Found through the running executable, so the working directory does not matter.
    const std::string module = (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "quarvel-alsa.so").string();
    void *handle = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << ::dlerror();
    // Looked up by plain name, which needs C linkage in the module.
    auto *available = reinterpret_cast<bool (*)()>(::dlsym(handle, "QuarvelAlsaSequencerAvailable"));
    auto *create = reinterpret_cast<IMidiService *(*)()>(::dlsym(handle, "QuarvelCreateAlsaMidiService"));
    ASSERT_NE(available, nullptr);
    ASSERT_NE(create, nullptr);
    EXPECT_EQ(available(), AlsaSequencerAvailable());

    std::unique_ptr<IMidiService> direct(create());
    ASSERT_NE(direct, nullptr);
    auto loaded = CreateAlsaMidiService();
    EXPECT_EQ(direct->OutputCount(), loaded->OutputCount());
    EXPECT_EQ(direct->InputCount(), loaded->InputCount());
    // Without the sequencer's device node the service must still be created, but list nothing and
    // open nothing.
    if (access("/dev/snd/seq", F_OK) != 0) {
        EXPECT_EQ(direct->OutputCount() + direct->InputCount(), 0);
        EXPECT_EQ(direct->OpenOutput(0), nullptr);
    }
    for (int i = 0; i < loaded->OutputCount(); ++i)
        EXPECT_EQ(loaded->OutputName(i), direct->OutputName(i));
}
