#include "platform/console.hpp"

#include <cstdio>

#ifndef _WIN32
#include <cerrno>
#include <unistd.h>
#endif

namespace brenvik {

#ifndef _WIN32
namespace {

// Writes to the original stream; once its reader is gone (only seen when SIGPIPE is ignored, as
// for a window's task whose window has closed) the output is dropped instead of failing every
// later print: the command has to run to its end, not stop at its next line of progress.
template <int Fd>
ssize_t write_or_drop(void*, const char* data, size_t size) {
    static bool reader_gone = false;
    size_t done = 0;
    while (!reader_gone && done < size) {
        ssize_t n = ::write(Fd, data + done, size - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno != EPIPE) return done > 0 ? static_cast<ssize_t>(done) : -1;
            reader_gone = true;
            break;
        }
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(size);
}

FILE* dropping_stream(cookie_write_function_t* write) {
    cookie_io_functions_t io{};
    io.write = write;
    return ::fopencookie(nullptr, "w", io);
}

}  // namespace
#endif

void make_stdout_line_buffered() {
#ifdef _WIN32
    // The Windows C runtime treats _IOLBF as full buffering; unbuffered is the only way there to
    // have every line leave at once (each print is one write).
    std::setvbuf(stdout, nullptr, _IONBF, 0);
#else
    std::fflush(stdout);
    if (FILE* out = dropping_stream(&write_or_drop<1>)) stdout = out;
    if (FILE* err = dropping_stream(&write_or_drop<2>)) {
        std::setvbuf(err, nullptr, _IONBF, 0);
        stderr = err;
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 1 << 16);
#endif
}

}  // namespace brenvik
