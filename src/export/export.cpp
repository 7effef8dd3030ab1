#include "export/export.hpp"

#include <algorithm>

#include "platform/system/files.hpp"
#include "platform/system/known_folders.hpp"

namespace corvane {
namespace {

constexpr std::string_view json_extension = ".json";
constexpr int max_number = 999;  // numbered forms tried after the name itself

bool is_name_character(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
}

// The name without every trailing ".json": "a.json.json" gives "a".
std::string_view stem_of(std::string_view file_name) {
    while (file_name.ends_with(json_extension)) file_name.remove_suffix(json_extension.size());
    return file_name;
}

std::string candidate_name(const std::string& file_name, int number) {
    if (number == 0) return file_name;
    return std::string(stem_of(file_name)) + " (" + std::to_string(number) + ")" + std::string(json_extension);
}

}  // namespace

bool is_valid_export_name(std::string_view file_name) {
    return file_name.size() >= 5 && file_name.size() <= 100 && file_name.ends_with(json_extension) &&
           !file_name.starts_with('.') && std::all_of(file_name.begin(), file_name.end(), is_name_character);
}

platform::Result<std::string> save_export(const platform::App&, const std::string& file_name,
                                          const std::string& contents) {
    // The folder comes first: without one, even a bad name answers "unknown path".
    auto folder = platform::known_folders::downloads();
    if (!folder) folder = platform::known_folders::documents();
    if (!folder) return platform::fail("unknown path");

    if (!is_valid_export_name(file_name)) return platform::fail("invalid file name");
    if (auto created = platform::create_folder_chain(*folder); !created) return platform::fail(created.error());

    for (int number = 0; number <= max_number; ++number) {
        const auto path = *folder / candidate_name(file_name, number);
        auto written = platform::write_new_file(path, contents);
        if (!written) return platform::fail(written.error());
        if (*written == platform::NewFile::written) return path.string();
        // The name is taken (possibly by another program a moment ago): try the next.
    }
    return platform::fail("too many exports with this name in the Downloads folder");
}

}  // namespace corvane
