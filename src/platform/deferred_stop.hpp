#pragma once
// Work that must not end halfway, such as a series of writes into a payload image, or a child whose
// end we wait for. While a DeferredStop lives, Ctrl-C and SIGTERM (Ctrl-C and Ctrl-Break on
// Windows) are noted instead of ending the program at once; `stop_if_asked` then ends it as the
// signal would have, at a point where stopping leaves nothing half-done. Programs started meanwhile
// either run in a session of their own (ProcessSpec::own_session), so that the console's
// Ctrl-C does not end them halfway either, or share ours and get the Ctrl-C themselves,
// and are waited for. SIGKILL cannot be deferred; whatever it stops must be safe to run again.
//
// They nest: only the outermost one puts the usual handling back and acts on a stop when it ends,
// so that an inner one (a child's run) never ends the program before the outer work has shown
// what it holds.
namespace brenvik {

class DeferredStop {
public:
    DeferredStop();
    DeferredStop(const DeferredStop&) = delete;
    DeferredStop& operator=(const DeferredStop&) = delete;
    // The outermost one puts the usual handling back; a stop still pending ends the program there.
    ~DeferredStop();

    // Ends the program when a stop was asked for since the outermost one began.
    void stop_if_asked();
    // True when a stop was asked for and is waiting.
    bool asked() const;
    // The child we wait for (0: none). A SIGTERM noted meanwhile is passed on to it: unlike the
    // console's Ctrl-C, which reaches the child as it reaches us, SIGTERM was sent to us alone, and
    // the child's end is what we wait for. Nothing on Windows, where the console reaches all.
    void pass_term_to(long pid);
};

}  // namespace brenvik
