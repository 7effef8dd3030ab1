/*
 * Builds the table of real system operations that an UpdateState holds, and finds the UpdateState
 * registered with the app. A test program's replacement source waits in a process-wide slot under
 * a mutex until UpdatePlatform::system copies it into a new table. A replacement made after that
 * copy does not reach the existing table, so it has to come before the UpdateState is built.
 */
#include "updates/state.hpp"

#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>

#include "platform/async/tasks.hpp"
#include "platform/self_install/self_install.hpp"

namespace corvane::updates {
namespace {

struct TestProgramSource {
    std::mutex mutex;
    std::optional<UpdateSource> source;
};

TestProgramSource& test_program_source() {
    static TestProgramSource source;
    return source;
}

}  // namespace

UpdatePlatform UpdatePlatform::system() {
    namespace self_install = platform::self_install;
    UpdatePlatform platform;
    platform.platform_key = self_install::platform_key();
    platform.executable_path = self_install::executable_path;
    platform.system_is_shutting_down = self_install::system_is_shutting_down;
    platform.install = self_install::install;
    platform.restart = [](const platform::App& app, const std::filesystem::path& program) {
        self_install::start_after_exit(program);
        app.request_exit(0);
    };
    platform.spawn_task = platform::async::spawn_task;
    // The temporary promise lives until the wait returns and nobody fulfils it, so the calling
    // thread blocks here for good.
    platform.wait_for_process_end = [] { std::promise<void>().get_future().wait(); };
    auto& test_program = test_program_source();
    std::lock_guard lock(test_program.mutex);
    platform.source = test_program.source;
    return platform;
}

void replace_update_source_for_test_program(UpdateSource source) {
    auto& test_program = test_program_source();
    std::lock_guard lock(test_program.mutex);
    test_program.source = std::move(source);
}

UpdateState& update_state(const platform::App& app) {
    const auto state = app.state<UpdateState>();
    if (!state) {
        std::fputs("UpdateState is not registered: setup registers it before any update operation\n", stderr);
        std::abort();
    }
    return *state;
}

}  // namespace corvane::updates
