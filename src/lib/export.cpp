/*
 * Both arguments beyond the application go unused, and nothing is written.
 */
#include "lib/export.hpp"

namespace corvane {

platform::Result<std::string> save_export(const platform::App&, const std::string&, const std::string&) {
    return platform::fail("unknown path");  // placeholder
}

}  // namespace corvane
