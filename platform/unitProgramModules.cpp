// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/unitProgramModules.h"

#include <filesystem>

// The installation keeps the modules in the library folder, at this path
// relative to the program's folder.
#ifndef QUARVEL_MODULE_FROM_BIN
#define QUARVEL_MODULE_FROM_BIN "../lib/quarvel"
#endif

std::string ProgramFolder()
{
    std::error_code error;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string(".") : self.parent_path().string();
}

std::string ProgramModulePath(const std::string &file)
{
    const std::string folder = ProgramFolder();
    const std::string beside = folder + "/" + file;
    std::error_code error;
    if (std::filesystem::exists(beside, error))
        return beside;
    return (std::filesystem::path(folder) / QUARVEL_MODULE_FROM_BIN / file).lexically_normal().string();
}
