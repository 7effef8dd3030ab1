#pragma once
#include <string>

#include "platform/app.hpp"
#include "platform/result.hpp"

namespace corvane {

// Writes `contents` as a new file named after `file_name` in the Downloads folder
// (Documents when there is none) and answers the full path of the file written.
platform::Result<std::string> save_export(const platform::App& app, const std::string& file_name,
                                          const std::string& contents);

}  // namespace corvane
