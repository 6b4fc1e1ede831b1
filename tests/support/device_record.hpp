#pragma once
// Device records for tests: the id and the few fields a test is about, everything else empty.
#include <string>
#include <utility>
#include <vector>

#include "profiles/records.hpp"

namespace brenvik::test {

struct DeviceFields {
    std::string name;
    std::string soc;
    std::vector<std::string> products;  // fastboot product names
};

inline Device device_record(std::string id, DeviceFields fields = {}) {
    Device d;
    d.id = std::move(id);
    d.name = std::move(fields.name);
    d.soc = std::move(fields.soc);
    d.fastboot_products = std::move(fields.products);
    return d;
}

}  // namespace brenvik::test
