#include "updates/updates.hpp"

namespace corvane {

// Placeholder bodies until the self-update lands: nothing is ever found or staged.
platform::Json check_for_update(const platform::App&) {
    platform::Json info = platform::Json::object();
    info["channel"] = "self";
    info["ready"] = nullptr;
    info["required"] = false;
    return info;
}
platform::Result<void> apply_update(const platform::App&) { return platform::fail("no update is staged"); }
void install_staged_on_exit(const platform::App&) {}

}  // namespace corvane
