#pragma once
#include <string>
#include <string_view>

#include "platform/core/app.hpp"
#include "platform/core/result.hpp"

namespace corvane {

// Writes `contents` as a new file named after `file_name` in the Downloads folder
// (Documents when there is none) and answers the full path of the file written.
// An existing file is never replaced: a taken name is tried as "{stem} ({n}).json".
platform::Result<std::string> save_export(const platform::App& app, const std::string& file_name,
                                          const std::string& contents);

// Whether the page's `file_name` may name an export: 5 to 100 bytes, ending in
// ".json", not starting with ".", only ASCII letters, digits, ".", "_" and "-"
// (so it can never leave the folder).
bool is_valid_export_name(std::string_view file_name);

}  // namespace corvane
