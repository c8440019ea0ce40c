#include "app/unitWindowsLoader.h"

#include <dlfcn.h>
#include <filesystem>
#include <iostream>
#include <string>

namespace {

// The folder of the running program, where the build and the installation
// put the module.
std::string ProgramFolder()
{
    std::error_code error;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string(".") : self.parent_path().string();
}

} // namespace

int RunWindows(int argc, char **argv)
{
    const std::string module = ProgramFolder() + "/quarvel-windows.so";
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
