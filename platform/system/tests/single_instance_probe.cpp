// A tiny program that uses the single-instance plugin, for the two-process
// tests. The first start prints "ready" and then one JSON line per later start
// ({"argv": [...], "cwd": "...", "token": "..."}); it ends when its standard
// input closes. A later start ends inside the plugin and prints nothing; with
// PROBE_ENVIRONMENT_AT_EXIT set, it writes there which activation variables
// were left in its environment when it ended.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

#include "platform/core/log.hpp"
#include "platform/system/single_instance.hpp"
#include "platform/testing/recording_app.hpp"

namespace {

void write_environment_at_exit() {
    const char* report = std::getenv("PROBE_ENVIRONMENT_AT_EXIT");
    if (report == nullptr) return;
    std::ofstream out(report);
    for (const char* variable : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"}) {
        if (const char* value = std::getenv(variable)) out << variable << "=" << value << "\n";
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::atexit(write_environment_at_exit);
    // Log lines (the plugin's warnings) go to standard error, apart from the protocol above.
    platform::log::set_sink_for_tests([](std::string_view line, void*) { std::cerr << line << std::endl; }, nullptr);
    auto backend =
        std::make_shared<platform::testing::RecordingBackend>(platform::testing::RecordingBackend::MainThread::queue);
    const char* identifier = std::getenv("PROBE_IDENTIFIER");
    const auto app = platform::testing::make_app(backend, identifier ? identifier : "com.example.probe");

    bool running = true;
    auto plugin =
        platform::single_instance_plugin([](const platform::App&, const std::vector<std::string>& args,
                                            const std::string& working_folder, const std::string& activation_token) {
            std::cout << platform::Json{{"argv", args}, {"cwd", working_folder}, {"token", activation_token}}.dump()
                      << std::endl;
        });
    const auto initialized = plugin->initialize({app, nullptr, std::vector<std::string>(argv, argv + argc)});
    if (!initialized) {
        std::cerr << initialized.error() << std::endl;
        return 2;
    }
    std::cout << "ready" << std::endl;

    std::thread stdin_watch([&] {
        std::string ignored;
        while (std::getline(std::cin, ignored)) {
        }
        backend->run_on_main([&running] { running = false; });
    });
    while (running) backend->run_next();
    stdin_watch.join();
    return 0;
}
