#include "platform/console.hpp"

#include <cstdio>

namespace brenvik {

void make_stdout_line_buffered() {
#ifdef _WIN32
    // The Windows C runtime treats _IOLBF as full buffering; unbuffered is the only way there to
    // have every line leave at once (each print is one write).
    std::setvbuf(stdout, nullptr, _IONBF, 0);
#else
    std::setvbuf(stdout, nullptr, _IOLBF, 1 << 16);
#endif
}

}  // namespace brenvik
