// Prints the newest file of a name below a folder, as install and choose look for images.
// Usage: bench_image_search FOLDER NAME DEPTH
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "device/images.hpp"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fputs("usage: bench_image_search FOLDER NAME DEPTH\n", stderr);
        return 2;
    }
    auto found = brenvik::find_newest_file(argv[1], argv[2], std::atoi(argv[3]));
    if (!found) return 1;
    fmt::print("{}\n", found->string());
    return 0;
}
