#pragma once
// Structured log events written as text lines to standard output:
//   2026-12-17T04:00:00.123456Z  INFO worker: job started pid=4242
// The filter comes from an environment variable that the program names
// (PLATFORM_LOG unless it names another; falls back to "info"); colour unless
// NO_COLOR is set to a non-empty value.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::log {

enum class Level { Error = 1, Warn, Info, Debug, Trace };

// Field values are already rendered as they should appear after "key=".
using Fields = std::vector<std::pair<std::string, std::string>>;

// The environment variable that holds the filter when the program names none.
inline constexpr const char* default_filter_variable = "PLATFORM_LOG";

// One directive of a filter: an optional target prefix and the most verbose level
// it lets through (nullopt = off).
struct Directive {
    std::string target;  // empty: every target
    std::optional<Level> max_level;
};

// A parsed filter. `parse` accepts comma-separated directives "level",
// "target" (everything for that target) and "target=level", with levels
// off/error/warn/info/debug/trace in any letter case. The most specific
// (longest) matching target wins. An empty text parses and lets only ERROR through.
class Filter {
public:
    static std::optional<Filter> parse(std::string_view text);
    static Filter fallback();  // "info"
    bool enabled(Level level, std::string_view target) const;

private:
    std::vector<Directive> directives_;
};

struct Config {
    Filter filter = Filter::fallback();
    bool colour = true;
};

// Reads the filter from `filter_variable` and NO_COLOR from the environment.
Config config_from_environment(const char* filter_variable = default_filter_variable);

// Installs the logger (once; a second call is ignored) and routes GLib's own
// records (GTK, WebKit) through the same filter and writer.
void install(const Config& config);
void install_from_environment(const char* filter_variable = default_filter_variable);

// For tests: where lines go instead of standard output (nullptr restores stdout).
using Sink = void (*)(std::string_view line, void* context);
void set_sink_for_tests(Sink sink, void* context);
void set_config_for_tests(const Config& config);

bool enabled(Level level, std::string_view target);
void event(Level level, std::string_view target, std::string_view message, const Fields& fields = {});

// Renders one line (without the newline); exposed for tests.
std::string format_line(Level level, std::string_view target, std::string_view message, const Fields& fields,
                        bool colour);

inline void error(std::string_view target, std::string_view message, const Fields& fields = {}) {
    event(Level::Error, target, message, fields);
}
inline void warn(std::string_view target, std::string_view message, const Fields& fields = {}) {
    event(Level::Warn, target, message, fields);
}
inline void info(std::string_view target, std::string_view message, const Fields& fields = {}) {
    event(Level::Info, target, message, fields);
}
inline void debug(std::string_view target, std::string_view message, const Fields& fields = {}) {
    event(Level::Debug, target, message, fields);
}

}  // namespace platform::log
