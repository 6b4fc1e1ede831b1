#include "platform/deferred_stop.hpp"

#include <csignal>
#include <cstdio>

namespace brenvik {
namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM};
volatile std::sig_atomic_t asked_signal = 0;
volatile std::sig_atomic_t term_to = 0;
struct sigaction before[2];
bool installed[2] = {false, false};
int depth = 0;

void note(int signal) {
    asked_signal = signal;
    if (signal == SIGTERM && term_to > 0) ::kill(static_cast<pid_t>(term_to), SIGTERM);
}

void put_back() {
    for (int i = 0; i < 2; ++i)
        if (installed[i]) {
            ::sigaction(kSignals[i], &before[i], nullptr);
            installed[i] = false;
        }
}

}  // namespace

DeferredStop::DeferredStop() {
    if (depth++ > 0) return;
    asked_signal = 0;
    term_to = 0;
    for (int i = 0; i < 2; ++i) {
        if (::sigaction(kSignals[i], nullptr, &before[i]) != 0) continue;
        // A signal we were told to ignore (started in the background, nohup) stays ignored.
        if (before[i].sa_handler == SIG_IGN) continue;
        struct sigaction noted{};
        noted.sa_handler = note;
        sigemptyset(&noted.sa_mask);
        noted.sa_flags = SA_RESTART;
        installed[i] = ::sigaction(kSignals[i], &noted, nullptr) == 0;
    }
}

DeferredStop::~DeferredStop() {
    term_to = 0;
    if (--depth > 0) return;
    // The usual handling first: a signal from then on acts at once, one before is acted on here.
    put_back();
    stop_if_asked();
}

bool DeferredStop::asked() const { return asked_signal != 0; }

void DeferredStop::pass_term_to(long pid) { term_to = static_cast<std::sig_atomic_t>(pid); }

void DeferredStop::stop_if_asked() {
    const int signal = asked_signal;
    if (signal == 0) return;
    std::fflush(stdout);
    std::fflush(stderr);
    put_back();
    // With the handling we started with: normally the end of the program, with the signal's status.
    std::raise(signal);
    asked_signal = 0;
}

}  // namespace brenvik
