// Test stand-in for adb.exe / fastboot.exe under Wine, which cannot start the Linux fake tools
// itself: forwards its name, folder, arguments and the fake's state file to the relay server
// (tool_relay_server.py, on 127.0.0.1 at TOOL_RELAY_PORT) and plays back what the Linux fake
// printed and its exit code.
//
// Request: a count, then that many strings (tool, working folder, state file, arguments...), each
// a 32-bit little-endian length and UTF-8 bytes. Reply: frames of one type byte (1 standard
// output, 2 standard error, 3 exit code), a 32-bit length and the bytes.
#include <winsock2.h>
#include <windows.h>
#include <shellapi.h>

#include <fcntl.h>
#include <io.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::string utf8(const wchar_t* wide) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n > 0 ? n - 1 : 0), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, -1, out.data(), n, nullptr, nullptr);
    return out;
}

std::string env(const wchar_t* name) {
    wchar_t buffer[4096];
    const DWORD n = GetEnvironmentVariableW(name, buffer, 4096);
    return n > 0 && n < 4096 ? utf8(buffer) : std::string();
}

void put_u32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

bool recv_all(SOCKET s, char* data, std::size_t size) {
    while (size > 0) {
        const int n = recv(s, data, static_cast<int>(size), 0);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

int fail(const char* what) {
    std::fprintf(stderr, "tool_relay: %s\n", what);
    return 125;
}

}  // namespace

int main() {
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring tool = self;
    tool = tool.substr(tool.find_last_of(L"\\/") + 1);
    tool = tool.substr(0, tool.rfind(L'.'));
    wchar_t cwd[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, cwd);

    std::vector<std::string> fields = {utf8(tool.c_str()), utf8(cwd), env(L"FAKE_ANDROID_STATE")};
    for (int i = 1; i < argc; ++i) fields.push_back(utf8(argv[i]));
    std::string request;
    put_u32(request, static_cast<std::uint32_t>(fields.size()));
    for (const auto& f : fields) {
        put_u32(request, static_cast<std::uint32_t>(f.size()));
        request += f;
    }

    WSADATA wsa;
    if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return fail("no sockets");
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<u_short>(std::atoi(env(L"TOOL_RELAY_PORT").c_str())));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return fail("cannot reach the relay server");
    if (send(s, request.data(), static_cast<int>(request.size()), 0) != static_cast<int>(request.size()))
        return fail("cannot send the request");
    for (;;) {
        char head[5];
        if (!recv_all(s, head, 5)) return fail("the relay server hung up");
        std::uint32_t size = 0;
        for (int i = 0; i < 4; ++i) size |= static_cast<std::uint32_t>(static_cast<unsigned char>(head[1 + i])) << (8 * i);
        std::string body(size, '\0');
        if (!recv_all(s, body.data(), size)) return fail("the relay server hung up");
        if (head[0] == 3) return static_cast<int>(std::strtol(body.c_str(), nullptr, 10));
        std::FILE* to = head[0] == 1 ? stdout : stderr;
        std::fwrite(body.data(), 1, body.size(), to);
        std::fflush(to);
    }
}
