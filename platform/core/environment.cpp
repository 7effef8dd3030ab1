/*
 * Sets environment variables for this process and records what each held before its first change,
 * so that the original values can be looked up later.
 */
#include "platform/core/environment.hpp"

#include <glib.h>

#include <algorithm>

namespace platform::environment {
namespace {

// Written only before any thread runs, and read afterwards: no lock needed.
std::vector<Original>& changed() {
    static std::vector<Original> variables;
    return variables;
}

}  // namespace

void set_for_this_process_only(const std::string& name, const std::string& value) {
    auto& variables = changed();
    const bool known = std::any_of(variables.begin(), variables.end(),
                                   [&](const Original& variable) { return variable.name == name; });
    // Only the first call records: a variable that was unset, then set to "a" and to "b", keeps
    // nullopt. The old text is copied before g_setenv, which can invalidate the pointer from
    // g_getenv.
    if (!known) {
        const char* before = g_getenv(name.c_str());
        variables.push_back({name, before ? std::optional<std::string>(before) : std::nullopt});
    }
    g_setenv(name.c_str(), value.c_str(), TRUE);
}

std::vector<Original> originals() { return changed(); }

}  // namespace platform::environment
