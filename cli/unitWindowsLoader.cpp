// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/unitWindowsLoader.h"

#include "platform/unitProgramModules.h"

#include <dlfcn.h>
#include <filesystem>
#include <iostream>
#include <string>

int RunWindows(int argc, char **argv)
{
    const std::string module = ProgramModulePath("quarvel-windows.so");
    void *library = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        std::cerr << "Unable to load " << module << ": " << ::dlerror() << "\n";
        return 1;
    }
    using TWindowsMain = int(int, char **);
    auto *windowsMain = reinterpret_cast<TWindowsMain *>(::dlsym(library, "QuarvelWindowsMain"));
    if (!windowsMain) {
        std::cerr << "Unable to load " << module << ": " << ::dlerror() << "\n";
        return 1;
    }
    // The module stays loaded until the process ends: Qt's own exit
    // handlers still run in it.
    return windowsMain(argc, argv);
}
