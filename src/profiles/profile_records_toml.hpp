#pragma once
// Record descriptions of the profile records, for reading them (or records that contain them)
// with toml_read::read_toml.
#include "profiles/records.hpp"
#include "profiles/toml_reader.hpp"

namespace brenvik::toml_read {

template <> struct Describe<Version> { static const RecordDesc<Version>& get(); };
template <> struct Describe<Repo> { static const RecordDesc<Repo>& get(); };
template <> struct Describe<Step> { static const RecordDesc<Step>& get(); };
template <> struct Describe<Extra> { static const RecordDesc<Extra>& get(); };
template <> struct Describe<MenuSystem> { static const RecordDesc<MenuSystem>& get(); };
template <> struct Describe<Menu> { static const RecordDesc<Menu>& get(); };
template <> struct Describe<Device> { static const RecordDesc<Device>& get(); };
template <> struct Describe<File> { static const RecordDesc<File>& get(); };

}  // namespace brenvik::toml_read
