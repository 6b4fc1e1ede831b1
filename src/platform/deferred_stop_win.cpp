#include "platform/deferred_stop.hpp"

#include <windows.h>

#include "platform/console.hpp"

namespace brenvik {
namespace {

volatile LONG asked_event = 0;
int depth = 0;

BOOL WINAPI note(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    InterlockedExchange(&asked_event, 1);
    return TRUE;
}

}  // namespace

DeferredStop::DeferredStop() {
    if (depth++ > 0) return;
    InterlockedExchange(&asked_event, 0);
    // Called before the console's own handler, which ends the program at once.
    SetConsoleCtrlHandler(note, TRUE);
}

DeferredStop::~DeferredStop() {
    if (--depth > 0) return;
    // The usual handling first: an event from then on acts at once, one before is acted on here.
    SetConsoleCtrlHandler(note, FALSE);
    stop_if_asked();
}

bool DeferredStop::asked() const { return InterlockedCompareExchange(&asked_event, 0, 0) != 0; }

// The console's events reach every program attached to it, the child included.
void DeferredStop::pass_term_to(long) {}

void DeferredStop::stop_if_asked() {
    if (InterlockedCompareExchange(&asked_event, 0, 0) == 0) return;
    SetConsoleCtrlHandler(note, FALSE);
    // As the console's own handling ends an interrupted run.
    finish_console();
    ExitProcess(STATUS_CONTROL_C_EXIT);
}

}  // namespace brenvik
