// SPDX-License-Identifier: GPL-3.0-or-later
// Entry point of Quarvel: the command-line modes first, otherwise the main
// window with the song named by the first argument. The windows live in a
// module loaded only for them (unitWindowsLoader), so that the command-line
// modes start without Qt.
#include "cli/unitCommandLine.h"
#include "cli/unitWindowsLoader.h"

#include <csignal>
#include <iostream>

int main(int argc, char **argv)
{
    // A write past the file size limit (ulimit -f) fails with EFBIG, which a
    // save reports and recovers from, instead of ending the program with all
    // its unsaved work.
    std::signal(SIGXFSZ, SIG_IGN);
    std::vector<std::string> args(argv + 1, argv + argc);
    KeepSongsUntilExit();
    if (std::optional<int> status = RunCommandLine(args, std::cout, std::cerr))
        return *status;
    return RunWindows(argc, argv);
}
