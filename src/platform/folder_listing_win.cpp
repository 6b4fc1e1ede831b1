#include "platform/folder_listing.hpp"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>

#include "platform/long_path_win.hpp"
#include "platform/windows_text.hpp"

namespace brenvik {
namespace {

struct Listing {
    std::wstring folder;  // with a trailing backslash
    HANDLE find = INVALID_HANDLE_VALUE;
    WIN32_FIND_DATAW data{};
    bool have_pending = false;  // `data` holds an entry not handed out yet
    std::string name;           // the last handed-out name, in UTF-8
    ~Listing() {
        if (find != INVALID_HANDLE_VALUE) FindClose(find);
    }
};

Listing* as_listing(void* p) { return static_cast<Listing*>(p); }

std::optional<std::chrono::system_clock::time_point> time_of(const FILETIME& ft) {
    // FILETIME counts 100 ns from 1601-01-01; the system clock counts from 1970-01-01.
    constexpr std::int64_t kEpochDifference = 116444736000000000LL;
    const std::int64_t ticks =
        static_cast<std::int64_t>((static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
    using Clock = std::chrono::system_clock;
    using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>;
    // Dates far from now are held inside what the clock's nanoseconds reach, so they still sort
    // where they belong.
    constexpr Ticks latest = std::chrono::duration_cast<Ticks>(Clock::duration::max()) - std::chrono::seconds(1);
    const Ticks since_1970 = std::clamp(Ticks(ticks - kEpochDifference), -latest / 2, latest);
    return Clock::time_point(std::chrono::duration_cast<Clock::duration>(since_1970));
}

}  // namespace

EntryKind windows_entry_kind(std::uint32_t attributes, std::uint32_t reparse_tag) {
    // Only symbolic links and junctions lead elsewhere. Other reparse points are the file or
    // folder itself, kept by a driver: cloud-synced folders (a OneDrive Desktop or Documents),
    // deduplicated or compressed files.
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
        (reparse_tag == IO_REPARSE_TAG_SYMLINK || reparse_tag == IO_REPARSE_TAG_MOUNT_POINT))
        return EntryKind::link;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return EntryKind::folder;
    return EntryKind::file;
}

std::optional<FolderListing> FolderListing::open(const std::filesystem::path& folder) {
    std::wstring base = file_api_path(folder.empty() ? std::filesystem::path(L".") : folder);
    if (base.back() != L'\\' && base.back() != L'/') base += L'\\';
    auto listing = std::make_unique<Listing>();
    listing->folder = base;
    listing->find = FindFirstFileExW(extended_length_path(base + L"*").c_str(), FindExInfoBasic, &listing->data,
                                     FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (listing->find == INVALID_HANDLE_VALUE) return std::nullopt;
    listing->have_pending = true;
    FolderListing l;
    l.dir_ = listing.release();
    return l;
}

std::optional<FolderListing> FolderListing::open_child(std::string_view name) const {
    const std::wstring child = extended_length_path(as_listing(dir_)->folder + to_wide(name));
    // The entry as a listing gives it, reparse tag included (no wildcard: exactly this name).
    WIN32_FIND_DATAW data{};
    HANDLE find = FindFirstFileExW(child.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0);
    if (find == INVALID_HANDLE_VALUE) return std::nullopt;
    FindClose(find);
    if (windows_entry_kind(data.dwFileAttributes, data.dwReserved0) != EntryKind::folder) return std::nullopt;
    return open(std::filesystem::path(child));
}

FolderListing::FolderListing(FolderListing&& other) noexcept : dir_(std::exchange(other.dir_, nullptr)) {}

FolderListing& FolderListing::operator=(FolderListing&& other) noexcept {
    if (this != &other) {
        delete as_listing(dir_);
        dir_ = std::exchange(other.dir_, nullptr);
    }
    return *this;
}

FolderListing::~FolderListing() { delete as_listing(dir_); }

std::optional<FolderListing::Entry> FolderListing::next() {
    Listing& l = *as_listing(dir_);
    for (;;) {
        if (!l.have_pending && !FindNextFileW(l.find, &l.data)) return std::nullopt;
        l.have_pending = false;
        const std::wstring_view wname(l.data.cFileName);
        if (wname == L"." || wname == L"..") continue;
        l.name = to_utf8(wname);
        return Entry{l.name, windows_entry_kind(l.data.dwFileAttributes, l.data.dwReserved0)};
    }
}

std::optional<std::chrono::system_clock::time_point> FolderListing::modified(std::string_view name) const {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    const std::wstring path = extended_length_path(as_listing(dir_)->folder + to_wide(name));
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
    return time_of(data.ftLastWriteTime);
}

}  // namespace brenvik
