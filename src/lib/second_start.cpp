#include "lib/second_start.hpp"

namespace corvane {

// Placeholder bodies until second start lands.
void focus_main_on_second_instance(const platform::App&, const std::vector<std::string>&, const std::string&) {}
void close_window_names_window(const platform::App&) {}
void return_to_main_window(const platform::App&) {}
bool window_names_allowed(const platform::App&) { return true; }
platform::Result<void> ask_for_window_names(const platform::App&) {
    return platform::fail("not available on this platform");
}

}  // namespace corvane
