// apply_update and install_staged_on_exit.
#include "platform/core/log.hpp"
#include "platform/self_install/self_install.hpp"
#include "updates/fetch.hpp"
#include "updates/staging.hpp"
#include "updates/updates.hpp"
#include "watcher_supervisor/watcher.hpp"

namespace corvane {
namespace {

inline constexpr const char* store_text = "this install is updated by its store";
inline constexpr const char* no_update_text = "no update is available";

// Installs the staged pair for the running program; answers the program's path.
platform::Result<std::filesystem::path> install_staged(const updates::UpdateState& state,
                                                       updates::UpdateState::Staged& staged) {
    const auto program = state.platform().executable_path();
    if (!program) return platform::fail("the program's own path is unknown");
    if (auto installed = state.platform().install(*staged.bytes, *program, staged.update->install_mode); !installed) {
        return platform::fail(installed.error());
    }
    return *program;
}

}  // namespace

platform::Result<void> apply_update(const platform::App& app) {
    UpdateState& state = updates::update_state(app);
    if (updates::is_store_install(state)) return platform::fail(store_text);

    // Held from here until the process ends, or until an error answer.
    auto guard = state.lock();
    auto& staged = guard.staged();
    if (!staged.update || !staged.bytes) {
        auto found = updates::fetch_update(app);
        if (!found) return platform::fail(found.error());
        if (!*found) return platform::fail(no_update_text);
        auto downloaded = updates::download_update(app, std::move(**found));
        if (!downloaded) return platform::fail(downloaded.error());
        staged.update = std::move(downloaded->first);
        staged.bytes = std::move(downloaded->second);
    }

    shutdown_watcher(app);
    const auto program = install_staged(state, staged);
    if (!program) return platform::fail(program.error());
    // Installed without the process ending (the program file was replaced):
    // the new program starts once this one has exited with code 0.
    guard.keep_until_process_end();
    state.platform().restart(app, *program);
    state.platform().wait_for_process_end();
    return {};
}

void install_staged_on_exit(const platform::App& app) {
    UpdateState& state = updates::update_state(app);
    auto guard = state.try_lock();
    if (!guard) return;
    auto& staged = guard->staged();
    if (!staged.update || !staged.bytes) return;
    // Asked only now, with something to install: the question goes to the
    // system, which may be slow to answer, and an exit must not wait on it.
    if (state.platform().system_is_shutting_down()) return;
    platform::log::info(updates::log_target, "installing " + staged.update->version + " on exit");
    if (const auto program = install_staged(state, staged); !program) {
        platform::log::warn(updates::log_target, "installing the update on exit failed: " + program.error());
    }
}

void remove_update_leftovers(const platform::App& app) {
    const auto program = updates::update_state(app).platform().executable_path();
    const auto started = platform::self_install::process_start_time();
    if (!program || !started) return;
    for (const auto& file : platform::self_install::remove_leftovers(*program, *started)) {
        platform::log::info(updates::log_target,
                            "removed " + file.filename().string() + ", left by an interrupted update");
    }
}

}  // namespace corvane
