// check_for_update and the forced-update rule.
#include "platform/core/log.hpp"
#include "updates/fetch.hpp"
#include "updates/staging.hpp"
#include "updates/updates.hpp"

namespace corvane {
namespace updates {

// Looks for a whole directory name between backslashes, ignoring ASCII case: "C:\Program
// Files\WindowsApps\App\app.exe" matches, "C:\WindowsApps2\app.exe" does not.
bool is_store_install_path(std::string_view path) {
    std::string lowered(path);
    for (char& c : lowered) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lowered.find("\\windowsapps\\") != std::string::npos;
}

bool is_store_install(const UpdateState& state) {
    const auto path = state.platform().executable_path();
    // An unknown path counts as an install that updates itself.
    if (!path) return false;
    // Characters that UTF-8 cannot carry cannot be part of the searched text.
    const std::u8string text = path->u8string();
    return is_store_install_path(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
}

// A missing, non-text or malformed minimum never forces an update. With 2.4.1 running, "v2.5.0"
// requires one and "2.4.1" does not, because the comparison is strict.
bool is_update_required(const platform::App& app, const Release& release) {
    const platform::Json& manifest = release.manifest;
    if (!manifest.is_object() || !manifest.contains("minimum_version")) return false;
    const platform::Json& value = manifest["minimum_version"];
    if (!value.is_string()) return false;
    const std::string text = value.get<std::string>();
    const auto minimum = parse_version(strip_leading_v(text));
    if (!minimum) {
        platform::log::warn(log_target, "ignoring malformed minimum_version " + text + ": " + minimum.error());
        return false;
    }
    const auto running = parse_version(app.info().version);
    return running && *running < *minimum;
}

}  // namespace updates

platform::Json check_for_update(const platform::App& app) {
    UpdateState& state = updates::update_state(app);
    const bool store = updates::is_store_install(state);

    platform::Json ready = nullptr;
    // Does not wait for the lock, which apply_update holds while it downloads and installs; when
    // it is taken, "ready" stays null. The value is read before this check starts its own staging,
    // so a release found below is not reported as ready in this answer.
    if (auto guard = state.try_lock()) {
        if (const auto& staged = guard->staged().update) ready = staged->version;
    }

    bool required = false;
    auto found = updates::fetch_update(app);
    if (!found) {
        platform::log::warn(updates::log_target,
                            "update check failed; continuing on the current version: " + found.error());
    } else if (auto& release = *found) {
        // Must come before the release is moved into the task below. It is worked out for store
        // installs too, which learn that an update is required but stage nothing here.
        required = updates::is_update_required(app, *release);
        if (!store) {
            // Staging runs as a task with its own copy of the app and ownership of the release, so
            // neither depends on this call's locals. The lambda is mutable so that it can move the
            // release on.
            state.platform().spawn_task(
                [app, release = std::move(*release)]() mutable { updates::stage_update(app, std::move(release)); });
        }
    }

    platform::Json info = platform::Json::object();
    info["channel"] = store ? "microsoft-store" : "self";
    info["ready"] = ready;
    info["required"] = required;
    return info;
}

}  // namespace corvane
