#include "support/silent_server.hpp"

#ifdef _WIN32
#include <winsock2.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace brenvik::test {
namespace {

#ifdef _WIN32
using Socket = SOCKET;
using socklen_t = int;
const Socket kNoSocket = INVALID_SOCKET;
void close_socket(Socket s) { closesocket(s); }
// Winsock wants its start-up call before the first socket; it stays up for the test run.
bool start_sockets() {
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}
#else
using Socket = int;
const Socket kNoSocket = -1;
void close_socket(Socket s) { ::close(s); }
bool start_sockets() { return true; }
#endif

Socket socket_of(std::intptr_t stored) { return static_cast<Socket>(stored); }

}  // namespace

SilentServer::SilentServer() {
    if (!start_sockets()) return;
    const Socket s = socket(AF_INET, SOCK_STREAM, 0);
    // The socket is stored before the failure check, so `close()` sees `kNoSocket` and does
    // nothing.
    socket_ = static_cast<std::intptr_t>(s);
    if (s == kNoSocket) return;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // Port 0 in `addr` lets the system pick a free port, which `getsockname` reads back.
    if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && listen(s, 8) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port_ = ntohs(addr.sin_port);
}

SilentServer::~SilentServer() { close(); }

void SilentServer::hang_up() const {
    // Blocks until a connection is waiting.
    const Socket c = accept(socket_of(socket_), nullptr, nullptr);
    if (c != kNoSocket) close_socket(c);
}

void SilentServer::close() {
    if (socket_of(socket_) != kNoSocket) close_socket(socket_of(socket_));
    // Resetting to `kNoSocket` keeps the destructor from closing a handle already closed by an
    // explicit `close()`.
    socket_ = static_cast<std::intptr_t>(kNoSocket);
}

}  // namespace brenvik::test
