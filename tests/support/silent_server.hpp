#pragma once
// A listening socket on 127.0.0.1 that answers nothing: the system completes connections into its
// queue, and a request waits there until the test hangs up on it or closes the port.
#include <cstdint>

namespace brenvik::test {

class SilentServer {
public:
    SilentServer();
    ~SilentServer();
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;

    // 0 when no port could be opened.
    int port() const { return port_; }
    // Takes the oldest waiting connection and hangs up on it.
    void hang_up() const;
    // Stops listening: the connections still waiting in the queue are broken.
    void close();

private:
    std::intptr_t socket_ = -1;  // the system's socket handle
    int port_ = 0;
};

}  // namespace brenvik::test
