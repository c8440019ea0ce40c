// Entry point of Quarvel.
#include <cstdio>

int main(int argc, char **argv)
{
    (void)argc;
    (void)argv;
    std::fprintf(stderr, "usage: quarvel --info FILE\n");
    return 2;
}
