// The drawn device pictures: each device is drawn in the form its own name says (a "Pad" is a
// tablet, a "Fold" a book-style foldable, a "Flip" a clamshell), and every other device as a phone.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "profiles/community.hpp"
#include "profiles/device_file.hpp"

using namespace brenvik;

namespace {

// name -> form, with shared pictures ("name = other") resolved to the other's form.
std::map<std::string, std::string> picture_forms() {
    std::ifstream in(BRENVIK_SOURCE_DIR "/tools/device_pictures.txt");
    std::map<std::string, std::string> forms, shared;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string name, form, other;
        if (!(words >> name >> form) || name[0] == '#') continue;
        if (form == "=" && words >> other)
            shared[name] = other;
        else
            forms[name] = form;
    }
    for (const auto& [name, other] : shared) forms[name] = forms.at(other);
    return forms;
}

bool says(const std::string& name, std::initializer_list<const char*> words) {
    for (const char* w : words) {
        std::string word = w;
        for (std::size_t at = name.find(word); at != std::string::npos; at = name.find(word, at + 1)) {
            const bool starts = at == 0 || name[at - 1] == ' ' || (name[at - 1] & 0x80);
            const std::size_t end = at + word.size();
            const bool ends = end == name.size() || name[end] == ' ' || (name[end] & 0x80);
            if (starts && ends) return true;
        }
    }
    return false;
}

// The form a device's display name says it has; a phone when it says nothing.
std::string form_by_name(const std::string& name) {
    if (says(name, {"Fold", "Fold2", "Fold3"})) return "foldable";
    if (says(name, {"Flip"})) return "flip";
    if (says(name, {"Pad", "MagicPad", "ThinkPad", "Tab", "Tablet", "平板"})) return "tablet";
    if (says(name, {"board"})) return "board";
    return "phone";
}

}  // namespace

TEST(DevicePictures, EachDeviceIsDrawnInTheFormItsNameSays) {
    // Devices whose names do not tell their form.
    const std::map<std::string, std::string> known = {{"tb371fc", "tablet"}};  // a gaming tablet

    std::map<std::string, std::string> names;
    for (const auto& c : load_community_list({})) names[c.id] = c.name;
    auto builtin = parse_device_file(builtin_profile_text(), "devices.toml");
    ASSERT_TRUE(builtin) << builtin.error();
    for (const auto& d : builtin->device) names[d.id] = d.name;

    const auto forms = picture_forms();
    ASSERT_GT(forms.size(), 100u) << "the table was not read";
    for (const auto& [id, form] : forms) {
        ASSERT_TRUE(names.contains(id)) << id << " has a picture but no name";
        auto k = known.find(id);
        EXPECT_EQ(form, k != known.end() ? k->second : form_by_name(names.at(id))) << id << ": " << names.at(id);
    }
}
