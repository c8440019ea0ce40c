// Entry point of Quarvel.
#include "app/unitCommandLine.h"

#include <iostream>

int main(int argc, char **argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    if (std::optional<int> status = RunCommandLine(args, std::cout, std::cerr))
        return *status;
    // The windows come later; until then a song on the command line is shown as text.
    if (args.size() == 1)
        return PrintSongInfo(args[0], std::cout, std::cerr);
    std::cerr << "usage: quarvel --info FILE\n";
    return 2;
}
