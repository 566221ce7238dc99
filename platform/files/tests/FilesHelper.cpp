// A helper program of the files tests, run as a separate process:
//   hold <windows path> <access> <share> <ready file>   opens the file, then
//       creates <ready file> and waits to be killed; exit 1 if the open fails
//   run <ready file>                                     creates <ready file> and
//       waits to be killed (a running program of the system)

#include "platform/files/Files.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc == 6 && std::strcmp(argv[1], "hold") == 0) {
        HANDLE h = CreateFileA(argv[2], static_cast<DWORD>(std::strtoul(argv[3], nullptr, 0)),
                               static_cast<DWORD>(std::strtoul(argv[4], nullptr, 0)), nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE)
            return 1;
        std::ofstream{argv[5]};
        for (;;)
            ::pause();
    }
    if (argc == 3 && std::strcmp(argv[1], "run") == 0) {
        std::ofstream{argv[2]};
        for (;;)
            ::pause();
    }
    std::fprintf(stderr, "files_helper: bad arguments\n");
    return 2;
}
