/*
 * Computes SHA-256 through Windows BCrypt, using one algorithm provider for the whole process and
 * one hash object for each Sha256. An error string records only the first failing status, so later
 * calls do nothing and finish() returns that text. sha256_file reads the file in 1 MiB pieces
 * through a handle that lets others read, write and delete it, and returns the digest as hex.
 */
#include "platform/sha256.hpp"

#include <vector>

#include <windows.h>
#include <bcrypt.h>

#include "platform/paths.hpp"
#include "platform/long_path_win.hpp"
#include "platform/windows_text.hpp"

namespace brenvik {

namespace {

// BCrypt answers with NTSTATUS codes, whose texts ntdll.dll holds.
std::string status_text(NTSTATUS status) {
    return windows_error_text(static_cast<DWORD>(status), L"ntdll.dll");
}

}  // namespace

struct Sha256::Impl {
    BCRYPT_HASH_HANDLE hash = nullptr;
    std::string error;  // of the first call that failed
    ~Impl() {
        if (hash) BCryptDestroyHash(hash);
    }
    // Keeps only the first failure's text and ignores later ones, so the reported error names the
    // step that went wrong first.
    void check(NTSTATUS status) {
        if (!BCRYPT_SUCCESS(status) && error.empty()) error = status_text(status);
    }
};

Sha256::Sha256() : impl_(std::make_unique<Impl>()) {
    // The provider is opened once; hashes made from it are independent.
    static BCRYPT_ALG_HANDLE provider = nullptr;
    // A function-local static runs the open once, even across threads; a failed open is remembered
    // and reported by every later Sha256.
    static const NTSTATUS opened = BCryptOpenAlgorithmProvider(&provider, BCRYPT_SHA256_ALGORITHM, nullptr, 0);
    impl_->check(opened);
    if (BCRYPT_SUCCESS(opened)) impl_->check(BCryptCreateHash(provider, &impl_->hash, nullptr, 0, nullptr, 0, 0));
}
Sha256::~Sha256() = default;

void Sha256::update(std::string_view bytes) { update(bytes.data(), bytes.size()); }

void Sha256::update(const void* data, std::size_t size) {
    auto* p = static_cast<PUCHAR>(const_cast<void*>(data));
    while (size > 0) {
        // BCryptHashData takes a ULONG length, so large buffers go in pieces of at most 1 GiB; for
        // example, 3 GiB takes three calls.
        const ULONG piece = static_cast<ULONG>(std::min<std::size_t>(size, 1u << 30));
        if (!impl_->error.empty()) return;
        impl_->check(BCryptHashData(impl_->hash, p, piece, 0));
        p += piece;
        size -= piece;
    }
}

std::expected<std::array<std::uint8_t, 32>, std::string> Sha256::finish() {
    std::array<std::uint8_t, 32> out{};
    if (impl_->error.empty())
        impl_->check(BCryptFinishHash(impl_->hash, out.data(), static_cast<ULONG>(out.size()), 0));
    if (!impl_->error.empty()) return std::unexpected(impl_->error);
    return out;
}

std::expected<std::string, std::string> sha256_file(const std::filesystem::path& path) {
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    HANDLE h = CreateFileW(file_api_path(path).c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                           FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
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
        // A successful ReadFile of 0 bytes marks the end of the file on this synchronous handle.
        if (got == 0) break;
        digest.update(buf.data(), got);
    }
    CloseHandle(h);
    auto result = digest.finish();
    if (!result) return std::unexpected(result.error());
    return hex_digest(*result);
}

}  // namespace brenvik
