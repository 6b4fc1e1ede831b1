#pragma once
// Work that must not end halfway, such as a series of writes into a payload image. While a
// DeferredStop lives, Ctrl-C and SIGTERM (Ctrl-C and Ctrl-Break on Windows) are noted instead of
// ending the program at once; `stop_if_asked` then ends it as the signal would have, at a point
// where stopping leaves nothing half-done. Programs started meanwhile should run in a session of
// their own (ProcessSpec::own_session), so that the console's Ctrl-C does not end them halfway
// either. SIGKILL cannot be deferred; whatever it stops must be safe to run again.
namespace brenvik {

class DeferredStop {
public:
    DeferredStop();
    DeferredStop(const DeferredStop&) = delete;
    DeferredStop& operator=(const DeferredStop&) = delete;
    // Puts the usual handling back; a stop still pending ends the program there.
    ~DeferredStop();

    // Ends the program when a stop was asked for since the start.
    void stop_if_asked();
};

}  // namespace brenvik
