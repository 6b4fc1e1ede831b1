/*
 * Computes SHA-256 through OpenSSL's EVP digest calls, with a flag that the first failing step
 * sets; every later call then does nothing, and finish() returns an error instead of a digest.
 * sha256_file feeds a file through one Sha256 in 1 MiB reads and turns the digest into hex text.
 */
#include "platform/sha256.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include <openssl/evp.h>

namespace brenvik {

struct Sha256::Impl {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    bool failed = false;
    ~Impl() { EVP_MD_CTX_free(ctx); }
};

Sha256::Sha256() : impl_(std::make_unique<Impl>()) {
    // A null context from EVP_MD_CTX_new also sets the flag, so update never passes a null context
    // to OpenSSL.
    impl_->failed = !impl_->ctx || EVP_DigestInit_ex(impl_->ctx, EVP_sha256(), nullptr) != 1;
}
Sha256::~Sha256() = default;

void Sha256::update(std::string_view bytes) { update(bytes.data(), bytes.size()); }
void Sha256::update(const void* data, std::size_t size) {
    if (!impl_->failed && EVP_DigestUpdate(impl_->ctx, data, size) != 1) impl_->failed = true;
}

std::expected<std::array<std::uint8_t, 32>, std::string> Sha256::finish() {
    std::array<std::uint8_t, 32> out{};
    unsigned int len = 0;
    if (impl_->failed || EVP_DigestFinal_ex(impl_->ctx, out.data(), &len) != 1 || len != out.size())
        return std::unexpected(std::string("OpenSSL SHA-256 failed"));
    return out;
}

std::expected<std::string, std::string> sha256_file(const std::filesystem::path& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return std::unexpected(path.string() + ": " + std::strerror(errno));
    Sha256 h;
    std::vector<char> buf(1 << 20);
    for (;;) {
        std::size_t n = std::fread(buf.data(), 1, buf.size(), f);
        if (n > 0) h.update(buf.data(), n);
        // A short read means end of file or an error, and ferror tells them apart; a file of
        // exactly 1 MiB ends when the next read returns 0.
        if (n < buf.size()) {
            if (std::ferror(f)) {
                int e = errno;
                std::fclose(f);
                return std::unexpected(std::string(std::strerror(e)));
            }
            break;
        }
    }
    std::fclose(f);
    auto digest = h.finish();
    if (!digest) return std::unexpected(digest.error());
    return hex_digest(*digest);
}

}  // namespace brenvik
