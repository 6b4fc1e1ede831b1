#pragma once
// Streaming folder listing for walks that visit many entries: names are handed out as views into
// the listing's own buffer, sub-folders are opened relative to their parent, and nothing is
// allocated per entry.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace brenvik {

enum class EntryKind { file, folder, link, other };

class FolderListing {
public:
    // Nothing when the folder cannot be listed (missing, not a folder, no access).
    static std::optional<FolderListing> open(const std::filesystem::path& folder);
    // A sub-folder of this listing, never through a link.
    std::optional<FolderListing> open_child(std::string_view name) const;

    FolderListing(FolderListing&& other) noexcept;
    FolderListing& operator=(FolderListing&& other) noexcept;
    FolderListing(const FolderListing&) = delete;
    FolderListing& operator=(const FolderListing&) = delete;
    ~FolderListing();

    struct Entry {
        std::string_view name;  // valid until the next call of next()
        EntryKind kind;         // links are reported as links, never followed
    };
    // The next entry in the order the operating system lists them ("." and ".." left out);
    // nothing at the end. Entries whose type cannot be read come as `other`.
    std::optional<Entry> next();

    // Last-modification time of an entry of this folder (the link itself for a link).
    std::optional<std::chrono::system_clock::time_point> modified(std::string_view name) const;

private:
    static std::optional<FolderListing> adopt(int fd);
    FolderListing() = default;
    void* dir_ = nullptr;  // the host's listing handle
};

#ifdef _WIN32
// What a Windows entry is, from its attributes and, for a reparse point, its reparse tag.
EntryKind windows_entry_kind(std::uint32_t attributes, std::uint32_t reparse_tag);
#endif

}  // namespace brenvik
