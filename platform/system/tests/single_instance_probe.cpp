// A tiny program that uses the single-instance plugin, for the two-process
// tests. The first start prints "ready" and then one JSON line per later start
// ({"argv": [...], "cwd": "..."}); it ends when its standard input closes.
// A later start ends inside the plugin and prints nothing.
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

#include "platform/core/log.hpp"
#include "platform/system/single_instance.hpp"
#include "platform/testing/recording_app.hpp"

int main(int argc, char** argv) {
    // Log lines (the plugin's warnings) go to standard error, apart from the protocol above.
    platform::log::set_sink_for_tests([](std::string_view line, void*) { std::cerr << line << std::endl; }, nullptr);
    auto backend =
        std::make_shared<platform::testing::RecordingBackend>(platform::testing::RecordingBackend::MainThread::queue);
    const char* identifier = std::getenv("PROBE_IDENTIFIER");
    const auto app = platform::testing::make_app(backend, identifier ? identifier : "com.example.probe");

    bool running = true;
    auto plugin = platform::single_instance_plugin(
        [](const platform::App&, const std::vector<std::string>& args, const std::string& working_folder) {
            std::cout << platform::Json{{"argv", args}, {"cwd", working_folder}}.dump() << std::endl;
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
