/*
 * Describes the release records to the shared TOML reader and offers one parse function per file
 * kind. Each Describe specialization builds its RecordDesc once and then reuses it. A RecordDesc
 * names the record, skips unknown keys and ties each key to its member. The parse functions hand
 * the text to read_toml with the record type and return its result or error unchanged.
 */
#include "release/toml_records.hpp"

#include "profiles/profile_records_toml.hpp"
#include "profiles/toml_reader.hpp"

namespace brenvik {

namespace toml_read {

template <> struct Describe<Config> { static const RecordDesc<Config>& get(); };
template <> struct Describe<FileEntry> { static const RecordDesc<FileEntry>& get(); };
template <> struct Describe<Build> { static const RecordDesc<Build>& get(); };
template <> struct Describe<Index> { static const RecordDesc<Index>& get(); };
template <> struct Describe<DeviceInfo> { static const RecordDesc<DeviceInfo>& get(); };

const RecordDesc<Config>& Describe<Config>::get() {
    // Unknown keys are skipped, so a config.toml with other settings still reads, and only server
    // is taken.
    static const RecordDesc<Config> d{"Config", UnknownKeys::skip, {empty("server", &Config::server)}};
    return d;
}

// All four file keys are listed with required; render_index_toml writes each of them for every
// file.
const RecordDesc<FileEntry>& Describe<FileEntry>::get() {
    static const RecordDesc<FileEntry> d{"FileEntry",
                                         UnknownKeys::skip,
                                         {required("kind", &FileEntry::kind), required("path", &FileEntry::path),
                                          required("size", &FileEntry::size), required("sha256", &FileEntry::sha256)}};
    return d;
}

// files is listed with required as well, which is why render_index_toml writes "files = []" inline
// for a build without files rather than leaving the key out.
const RecordDesc<Build>& Describe<Build>::get() {
    static const RecordDesc<Build> d{"Build",
                                     UnknownKeys::skip,
                                     {required("os", &Build::os), required("profile", &Build::profile),
                                      required("date", &Build::date), required("files", &Build::files)}};
    return d;
}

const RecordDesc<Index>& Describe<Index>::get() {
    // Index has the single key build, one Build per [[build]] table, in file order.
    static const RecordDesc<Index> d{"Index", UnknownKeys::skip, {empty("build", &Index::build)}};
    return d;
}

const RecordDesc<DeviceInfo>& Describe<DeviceInfo>::get() {
    // Every DeviceInfo key uses empty, as Config's server and Index's build do, unlike the
    // required keys of a build and its files.
    static const RecordDesc<DeviceInfo> d{"DeviceInfo",
                                          UnknownKeys::skip,
                                          {empty("status", &DeviceInfo::status),
                                           empty("features", &DeviceInfo::features),
                                           empty("issues", &DeviceInfo::issues),
                                           empty("versions", &DeviceInfo::versions)}};
    return d;
}

}  // namespace toml_read

std::expected<Config, std::string> parse_config_toml(std::string_view text) {
    return toml_read::read_toml<Config>(text);
}
// Each parse function passes the reader's error text through unchanged; fetch_index adds the
// address and shows the quoted server line.
std::expected<Index, std::string> parse_index_toml(std::string_view text) { return toml_read::read_toml<Index>(text); }
std::expected<DeviceInfo, std::string> parse_device_info_toml(std::string_view text) {
    return toml_read::read_toml<DeviceInfo>(text);
}

}  // namespace brenvik
