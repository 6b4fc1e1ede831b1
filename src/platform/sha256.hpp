#pragma once
// SHA-256 digests of bytes and of files, and their hexadecimal text.
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace brenvik {

// Streaming SHA-256 (OpenSSL EVP; BCrypt on Windows). A hash call that fails is remembered and
// reported by finish(): a failed hash gives an error, never a digest.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    void update(std::string_view bytes);
    void update(const void* data, std::size_t size);
    std::expected<std::array<std::uint8_t, 32>, std::string> finish();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Two lower-case hexadecimal digits per byte (the empty text for no bytes).
std::string hex_digest(std::span<const std::uint8_t> bytes);
inline std::string hex_digest(const std::array<std::uint8_t, 32>& digest) {
    return hex_digest(std::span<const std::uint8_t>(digest));
}

// SHA-256 of a file as 64 lower-case hex digits, read in 1 MiB pieces. Failures: "{path}: {OS text}"
// when the file cannot be opened, the OS's error text alone when a read fails.
std::expected<std::string, std::string> sha256_file(const std::filesystem::path& path);

}  // namespace brenvik
