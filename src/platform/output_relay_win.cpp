#include "platform/output_relay_win.hpp"

#include <fcntl.h>
#include <io.h>

#include <atomic>
#include <cstdio>
#include <vector>

namespace brenvik {
namespace {

// One pipe between our standard stream and the stream we were given. Writing into our own pipe
// never fails while we live, whatever became of the reader outside; the pump passes the bytes on
// and drops them once the reader outside is gone.
struct Relay {
    HANDLE ours = nullptr;    // the read end of our pipe
    HANDLE target = nullptr;  // the stream we were given
    HANDLE pump = nullptr;
    std::atomic<bool> carrying{false};
};

std::vector<Relay*>& relays() {
    static std::vector<Relay*> list;
    return list;
}

DWORD WINAPI pump(void* param) {
    Relay& relay = *static_cast<Relay*>(param);
    std::vector<char> buffer(1 << 16);
    bool reader_gone = false;
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(relay.ours, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr) || got == 0) break;
        relay.carrying = true;
        for (DWORD done = 0; !reader_gone && done < got;) {
            DWORD wrote = 0;
            if (!WriteFile(relay.target, buffer.data() + done, got - done, &wrote, nullptr)) reader_gone = true;
            done += wrote;
        }
        relay.carrying = false;
    }
    return 0;
}

// Points the C runtime's descriptor and the process's standard handle at a new pipe whose bytes
// the pump forwards to `target`.
bool relay_into(HANDLE given, int fd, DWORD which) {
    // Our own handle to the stream we were given: the descriptor's is closed when it is replaced.
    HANDLE target = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), given, GetCurrentProcess(), &target, 0, FALSE, DUPLICATE_SAME_ACCESS))
        return false;
    HANDLE read_end = nullptr, write_end = nullptr;
    if (!CreatePipe(&read_end, &write_end, nullptr, 1 << 16)) {
        CloseHandle(target);
        return false;
    }
    const int write_fd = _open_osfhandle(reinterpret_cast<intptr_t>(write_end), _O_BINARY | _O_WRONLY);
    if (write_fd < 0 || _dup2(write_fd, fd) != 0) {
        if (write_fd >= 0) _close(write_fd);
        else CloseHandle(write_end);
        CloseHandle(read_end);
        CloseHandle(target);
        return false;
    }
    _close(write_fd);
    // Programs we start share this stream: their lines pass through the same pipe, in order.
    SetStdHandle(which, reinterpret_cast<HANDLE>(_get_osfhandle(fd)));
    auto* relay = new Relay{read_end, target, nullptr, {}};
    relay->pump = CreateThread(nullptr, 64 * 1024, pump, relay, 0, nullptr);
    if (!relay->pump) return false;
    relays().push_back(relay);
    return true;
}

bool is_pipe(HANDLE h) { return h && h != INVALID_HANDLE_VALUE && GetFileType(h) == FILE_TYPE_PIPE; }

}  // namespace

void relay_output_pipes() {
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    if (is_pipe(out)) relay_into(out, 1, STD_OUTPUT_HANDLE);
    if (err == out && is_pipe(out)) {
        // One pipe given for both: both keep sharing one, so their lines stay in order.
        if (_dup2(1, 2) == 0) SetStdHandle(STD_ERROR_HANDLE, reinterpret_cast<HANDLE>(_get_osfhandle(2)));
    } else if (is_pipe(err)) {
        relay_into(err, 2, STD_ERROR_HANDLE);
    }
}

void drain_output_pipes() {
    std::fflush(stdout);
    std::fflush(stderr);
    if (relays().empty()) return;
    _close(1);
    _close(2);
    // The pump ends at the end of the stream. A program we started and left running may still
    // hold the pipe open: then what we wrote is out once the pipe has stayed empty for a while.
    for (Relay* relay : relays()) {
        int quiet_ms = 0;
        while (quiet_ms < 200 && WaitForSingleObject(relay->pump, 10) == WAIT_TIMEOUT) {
            DWORD pending = 0;
            if (!PeekNamedPipe(relay->ours, nullptr, 0, nullptr, &pending, nullptr)) break;
            quiet_ms = pending == 0 && !relay->carrying ? quiet_ms + 10 : 0;
        }
    }
}

}  // namespace brenvik
