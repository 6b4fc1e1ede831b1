#include "platform/sha256.hpp"

#include <vector>

#include <windows.h>
#include <bcrypt.h>

#include "platform/paths.hpp"
#include "platform/windows_text.hpp"

namespace brenvik {

struct Sha256::Impl {
    BCRYPT_HASH_HANDLE hash = nullptr;
    ~Impl() {
        if (hash) BCryptDestroyHash(hash);
    }
};

Sha256::Sha256() : impl_(std::make_unique<Impl>()) {
    // The provider is opened once; hashes made from it are independent.
    static BCRYPT_ALG_HANDLE provider = [] {
        BCRYPT_ALG_HANDLE h = nullptr;
        BCryptOpenAlgorithmProvider(&h, BCRYPT_SHA256_ALGORITHM, nullptr, 0);
        return h;
    }();
    BCryptCreateHash(provider, &impl_->hash, nullptr, 0, nullptr, 0, 0);
}
Sha256::~Sha256() = default;

void Sha256::update(std::string_view bytes) { update(bytes.data(), bytes.size()); }

void Sha256::update(const void* data, std::size_t size) {
    auto* p = static_cast<PUCHAR>(const_cast<void*>(data));
    while (size > 0) {
        const ULONG piece = static_cast<ULONG>(std::min<std::size_t>(size, 1u << 30));
        BCryptHashData(impl_->hash, p, piece, 0);
        p += piece;
        size -= piece;
    }
}

std::array<std::uint8_t, 32> Sha256::finish() {
    std::array<std::uint8_t, 32> out{};
    BCryptFinishHash(impl_->hash, out.data(), static_cast<ULONG>(out.size()), 0);
    return out;
}

std::expected<std::string, std::string> sha256_file(const std::filesystem::path& path) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::unexpected(utf8_of_path(path) + ": " + last_error_text());
    Sha256 digest;
    std::vector<char> buf(1 << 20);
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(h, buf.data(), static_cast<DWORD>(buf.size()), &got, nullptr)) {
            std::string e = last_error_text();
            CloseHandle(h);
            return std::unexpected(e);
        }
        if (got == 0) break;
        digest.update(buf.data(), got);
    }
    CloseHandle(h);
    return hex_digest(digest.finish());
}

}  // namespace brenvik
