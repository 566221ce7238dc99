// qvrport_linked: a program linked against the port link library; it only
// says that it started. It must not start when the library cannot attach.

#include "qvrport.h"

#include <cstdio>

int main() {
    std::printf("started %d\n", VCOMM_GetHWType(1));
    return 0;
}
