// A program linked against a test module: reports that main ran, calls the
// module, and exits 0.
#include <cstdio>

extern "C" int EXPORT_NAME();

int main() {
    std::printf("main ran %d\n", EXPORT_NAME());
    return 0;
}
