#include "platform/console.hpp"

#include <cstdio>

namespace brenvik {

void make_stdout_line_buffered() { std::setvbuf(stdout, nullptr, _IOLBF, 1 << 16); }

}  // namespace brenvik
