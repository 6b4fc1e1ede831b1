// Nothing a test starts outlives it. Linked into each test binary: the test process becomes the
// reaper of everything started below it (a program whose parent ends is handed to the test, not
// to init), and once each test has ended, passed, failed or thrown, every process still running
// below the test process is killed. A test binary stopped by Ctrl-C, SIGTERM or a closed terminal
// does the same before it ends.
//
// The walk through /proc uses only system calls and fixed buffers, so that the signal handler
// can use it too.
#ifdef __linux__

#include "support/process_reaper.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <ctime>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace brenvik::test {

namespace {

constexpr int kMaxProcesses = 1 << 16;

struct ProcessEntry {
    pid_t pid;
    pid_t parent;
    bool alive;  // not a zombie
};

ProcessEntry g_table[kMaxProcesses];

// The decimal number at the start of `text`, or -1.
long parse_number(const char* text, long length) {
    long value = 0;
    long i = 0;
    for (; i < length && text[i] >= '0' && text[i] <= '9'; ++i) value = value * 10 + (text[i] - '0');
    return i == 0 ? -1 : value;
}

// Reads the parent and the state of one process from /proc/PID/stat.
bool read_entry(const char* name, ProcessEntry& entry) {
    char path[64] = "/proc/";
    long n = 6;
    for (long i = 0; name[i] != '\0' && n < 50; ++i) path[n++] = name[i];
    const char tail[] = "/stat";
    for (char c : tail) path[n++] = c;
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buffer[512];
    const ssize_t got = ::read(fd, buffer, sizeof buffer - 1);
    ::close(fd);
    if (got <= 0) return false;
    // "PID (COMMAND) STATE PPID ...": the command may hold spaces and parentheses.
    long close_paren = -1;
    for (long i = 0; i < got; ++i)
        if (buffer[i] == ')') close_paren = i;
    if (close_paren < 0 || close_paren + 4 >= got) return false;
    entry.alive = buffer[close_paren + 2] != 'Z' && buffer[close_paren + 2] != 'X';
    entry.parent = static_cast<pid_t>(parse_number(buffer + close_paren + 4, got - close_paren - 4));
    return entry.parent >= 0;
}

// Fills the table with every process; gives their count.
int snapshot() {
    const int dir = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return 0;
    int count = 0;
    alignas(8) char buffer[16384];
    for (;;) {
        const long got = ::syscall(SYS_getdents64, dir, buffer, sizeof buffer);
        if (got <= 0) break;
        for (long at = 0; at < got;) {
            struct Dirent64 {
                unsigned long long ino;
                long long off;
                unsigned short reclen;
                unsigned char type;
                char name[1];
            };
            const auto* d = reinterpret_cast<const Dirent64*>(buffer + at);
            at += d->reclen;
            const long pid = parse_number(d->name, 20);
            if (pid <= 0 || d->name[0] == '0' || count >= kMaxProcesses) continue;
            ProcessEntry entry{static_cast<pid_t>(pid), 0, false};
            if (read_entry(d->name, entry)) g_table[count++] = entry;
        }
    }
    ::close(dir);
    return count;
}

// The entry of a process in the table sorted by pid, or nullptr.
const ProcessEntry* find_entry(int count, pid_t pid) {
    const ProcessEntry* at = std::lower_bound(g_table, g_table + count, pid,
                                              [](const ProcessEntry& e, pid_t p) { return e.pid < p; });
    return at != g_table + count && at->pid == pid ? at : nullptr;
}

// Kills every live process below this one; gives how many were found.
int kill_below() {
    const int count = snapshot();
    std::sort(g_table, g_table + count, [](const ProcessEntry& a, const ProcessEntry& b) { return a.pid < b.pid; });
    const pid_t self = ::getpid();
    int found = 0;
    for (int i = 0; i < count; ++i) {
        if (!g_table[i].alive) continue;
        // Up the chain of parents: a tree is a handful deep.
        pid_t parent = g_table[i].parent;
        for (int depth = 0; depth < 64 && parent > 1 && parent != self; ++depth) {
            const ProcessEntry* up = find_entry(count, parent);
            parent = up ? up->parent : 0;
        }
        if (parent != self) continue;
        ++found;
        ::kill(g_table[i].pid, SIGKILL);
    }
    return found;
}

void on_signal(int signal) {
    end_processes_below();
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

class EndsWhatEachTestStarted : public ::testing::EmptyTestEventListener {
    void OnTestEnd(const ::testing::TestInfo&) override { end_processes_below(); }
};

struct Install {
    Install() {
        ::prctl(PR_SET_CHILD_SUBREAPER, 1);
        for (int signal : {SIGINT, SIGTERM, SIGHUP}) ::signal(signal, on_signal);
        ::testing::UnitTest::GetInstance()->listeners().Append(new EndsWhatEachTestStarted);
    }
} install;

}  // namespace

// A process that is being killed may still start another; the walk is repeated until a pass finds
// nothing alive. Killed processes stay below this one (it takes in orphans), so none escapes
// between two passes.
void end_processes_below() {
    for (int pass = 0; pass < 200 && kill_below() > 0; ++pass) {
        const timespec pause{0, 10'000'000};
        ::nanosleep(&pause, nullptr);
    }
}
}  // namespace brenvik::test

#endif
