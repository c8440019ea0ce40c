#include "app/unitWindowsLoader.h"

#include <dlfcn.h>
#include <filesystem>
#include <iostream>
#include <string>

namespace {

// The installation keeps the module in the library folder, at this path
// relative to the program's folder.
#ifndef QUARVEL_MODULE_FROM_BIN
#define QUARVEL_MODULE_FROM_BIN "../lib/quarvel"
#endif

// The folder of the running program.
std::string ProgramFolder()
{
    std::error_code error;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string(".") : self.parent_path().string();
}

// The build puts the module beside the program, the installation into its
// library folder.
std::string ModulePath()
{
    const std::string folder = ProgramFolder();
    const std::string beside = folder + "/quarvel-windows.so";
    std::error_code error;
    if (std::filesystem::exists(beside, error))
        return beside;
    return (std::filesystem::path(folder) / QUARVEL_MODULE_FROM_BIN / "quarvel-windows.so").lexically_normal().string();
}

} // namespace

int RunWindows(int argc, char **argv)
{
    const std::string module = ModulePath();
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
