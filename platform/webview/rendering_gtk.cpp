// Whether the web views composite with the GPU (see rendering.hpp).
#include <strings.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <string_view>
#include <system_error>
#include <utility>

#include "platform/core/environment.hpp"
#include "platform/core/log.hpp"
#include "rendering.hpp"

namespace platform {
namespace {

// Mesa reads a boolean variable as false only for these words.
bool mesa_true(const char* value) {
    if (!value) return false;
    for (const char* no : {"", "0", "n", "no", "f", "false"}) {
        if (strcasecmp(value, no) == 0) return false;
    }
    return true;
}

bool has_usable_render_node(const std::filesystem::path& device_folder) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(device_folder, error)) {
        if (!std::string_view(entry.path().filename().c_str()).starts_with("renderD")) continue;
        if (::access(entry.path().c_str(), R_OK | W_OK) == 0) return true;
    }
    return false;
}

}  // namespace

bool software_rendering_only(const std::filesystem::path& device_folder, const char* always_software) {
    return mesa_true(always_software) || !has_usable_render_node(device_folder);
}

bool software_rendering_only() {
    static const bool software = software_rendering_only("/dev/dri", std::getenv("LIBGL_ALWAYS_SOFTWARE"));
    return software;
}

void apply_rendering_policy(WebKitSettings* settings) {
    if (!software_rendering_only()) return;
    static bool logged = false;
    if (!std::exchange(logged, true)) {
        log::info("webview", "no GPU renderer: web views paint without accelerated compositing");
    }
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

void switch_off_gpu_buffer_renderer_where_software_only(bool software_only) {
    if (!software_only || std::getenv(gpu_buffer_renderer_switch)) return;
    // For this process and its page processes only: programs it starts get
    // the environment it was started with.
    environment::set_for_this_process_only(gpu_buffer_renderer_switch, "1");
    log::debug("webview", "no GPU renderer: the engine's GPU buffer renderer is off");
}

}  // namespace platform
