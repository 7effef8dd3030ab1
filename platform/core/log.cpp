/*
 * Turns log events into text lines, filtered by level and target, and writes them to standard
 * output or to a test sink. A filter text is parsed into directives; install stores the
 * configuration once and hooks GLib's writer, so that GLib's records also go through event. One
 * Logger holds the configuration and the sink under one mutex. Until install runs, events are
 * dropped unless a sink is set.
 */
#include "platform/core/log.hpp"

#include <glib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>

namespace platform::log {
namespace {

// A level word of a filter; `known` is false for any other word.
struct ParsedLevel {
    bool known = false;
    std::optional<Level> max_level;  // nullopt: "off"
};

// The word "off" gives a known result without a level, while an unknown word leaves `known` false;
// parse tells silence from a mistake by that difference.
ParsedLevel parse_level(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (lower == "off") return {true, std::nullopt};
    if (lower == "error") return {true, Level::Error};
    if (lower == "warn") return {true, Level::Warn};
    if (lower == "info") return {true, Level::Info};
    if (lower == "debug") return {true, Level::Debug};
    if (lower == "trace") return {true, Level::Trace};
    return {};
}

bool valid_target(std::string_view target) {
    if (target.empty()) return false;
    return std::all_of(target.begin(), target.end(),
                       [](unsigned char c) { return std::isalnum(c) || c == '_' || c == ':' || c == '-' || c == '.'; });
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    return text;
}

// Names are padded to five characters, so the targets after them line up.
const char* level_name(Level level) {
    switch (level) {
        case Level::Error: return "ERROR";
        case Level::Warn: return " WARN";
        case Level::Info: return " INFO";
        case Level::Debug: return "DEBUG";
        case Level::Trace: return "TRACE";
    }
    return "?";
}

const char* level_colour(Level level) {
    switch (level) {
        case Level::Error: return "\x1b[31m";
        case Level::Warn: return "\x1b[33m";
        case Level::Info: return "\x1b[32m";
        case Level::Debug: return "\x1b[34m";
        case Level::Trace: return "\x1b[35m";
    }
    return "";
}

std::string utc_timestamp() {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const auto micros = duration_cast<microseconds>(now.time_since_epoch()).count() % 1'000'000;
    const std::time_t seconds = system_clock::to_time_t(now);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d.%06lldZ", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<long long>(micros));
    return buffer;
}

// Shared by all threads and touched only with its mutex held. The context is handed to the sink as
// it was given.
struct Logger {
    std::mutex mutex;
    Config config;
    Sink sink = nullptr;
    void* sink_context = nullptr;
};

// Built on first use, so an event logged while other static objects are constructed finds it
// ready.
Logger& logger() {
    static Logger instance;
    return instance;
}

std::atomic<bool> installed{false};

// GLib passes a bit mask that can carry more than one flag, so the most severe bits are tested
// first; what is left counts as Debug.
Level glib_level(GLogLevelFlags flags) {
    if (flags & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) return Level::Error;
    if (flags & G_LOG_LEVEL_WARNING) return Level::Warn;
    if (flags & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO)) return Level::Info;
    return Level::Debug;
}

GLogWriterOutput glib_writer(GLogLevelFlags flags, const GLogField* fields, gsize count, gpointer) {
    std::string_view domain = "glib";
    std::string_view message;
    for (gsize i = 0; i < count; ++i) {
        const std::string_view key = fields[i].key;
        // A negative length marks a NUL-terminated string, which must not be null to become a
        // string_view.
        if (fields[i].length < 0 && fields[i].value == nullptr) continue;
        const char* value = static_cast<const char*>(fields[i].value);
        const std::string_view text =
            fields[i].length < 0 ? std::string_view(value) : std::string_view(value, fields[i].length);
        if (key == "GLIB_DOMAIN") domain = text;
        if (key == "MESSAGE") message = text;
    }
    event(glib_level(flags), domain, message);
    return G_LOG_WRITER_HANDLED;
}

}  // namespace

std::optional<Filter> Filter::parse(std::string_view text) {
    Filter filter;
    text = trim(text);
    if (text.empty()) {
        filter.directives_.push_back({"", Level::Error});
        return filter;
    }
    size_t start = 0;
    // After a trailing comma `start` equals the size (5 for "info,"), and the last, empty part
    // breaks out below.
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        if (comma == std::string_view::npos) comma = text.size();
        const std::string_view part = trim(text.substr(start, comma - start));
        start = comma + 1;
        if (part.empty()) {
            if (comma == text.size()) break;
            continue;
        }
        const size_t equals = part.find('=');
        if (equals == std::string_view::npos) {
            // A bare word is read as a level before it is tried as a target: "debug" sets the
            // level for every target, while "worker" opens that target up to Trace.
            if (const auto level = parse_level(part); level.known) {
                filter.directives_.push_back({"", level.max_level});
            } else if (valid_target(part)) {
                filter.directives_.push_back({std::string(part), Level::Trace});
            } else {
                return std::nullopt;
            }
            continue;
        }
        const std::string_view target = trim(part.substr(0, equals));
        const auto level = parse_level(trim(part.substr(equals + 1)));
        // One bad directive refuses the whole text, so a filter is not applied in part:
        // "info,worker=loud" gives nullopt.
        if (!valid_target(target) || !level.known) return std::nullopt;
        filter.directives_.push_back({std::string(target), level.max_level});
    }
    // Reached with no directive when the text holds only commas and spaces.
    if (filter.directives_.empty()) filter.directives_.push_back({"", Level::Error});
    return filter;
}

Filter Filter::fallback() {
    Filter filter;
    filter.directives_.push_back({"", Level::Info});
    return filter;
}

// Targets match by plain prefix, so "work" also covers "worker". With "info,worker=debug", a Debug
// event (4) of "worker" takes the longer directive and passes as 4 <= 4, while one of "net" is
// held to Info (3) and dropped.
bool Filter::enabled(Level level, std::string_view target) const {
    const Directive* best = nullptr;
    for (const auto& directive : directives_) {
        const bool matches = directive.target.empty() || target.substr(0, directive.target.size()) == directive.target;
        if (!matches) continue;
        // The >= lets the later of two equally long directives win: "info,debug" ends at Debug.
        if (!best || directive.target.size() >= best->target.size()) best = &directive;
    }
    // With no directive for this target (e.g. only "watcher=debug"), ERROR still shows.
    const std::optional<Level> max_level = best ? best->max_level : std::optional<Level>{Level::Error};
    // A nullopt level means off and stops even Error.
    return max_level && static_cast<int>(level) <= static_cast<int>(*max_level);
}

Config config_from_environment(const char* filter_variable) {
    Config config;
    // A variable that is unset, not UTF-8 or not parsable leaves the fallback filter that Config
    // starts with.
    if (const char* value = std::getenv(filter_variable)) {
        if (g_utf8_validate(value, -1, nullptr)) {
            if (auto parsed = Filter::parse(value)) config.filter = *parsed;
        }
    }
    // Only a non-empty value that is valid text switches colour off; an empty
    // or garbled value keeps it, as a variable that cannot be read counts as unset.
    const char* no_colour = std::getenv("NO_COLOR");
    config.colour = !(no_colour && *no_colour && g_utf8_validate(no_colour, -1, nullptr));
    return config;
}

void install(const Config& config) {
    // The exchange lets one caller through even when several race; GLib allows its writer function
    // to be set only once.
    if (installed.exchange(true)) return;
    {
        std::lock_guard lock(logger().mutex);
        logger().config = config;
    }
    g_log_set_writer_func(glib_writer, nullptr, nullptr);
}

void install_from_environment(const char* filter_variable) { install(config_from_environment(filter_variable)); }

void set_sink_for_tests(Sink sink, void* context) {
    std::lock_guard lock(logger().mutex);
    logger().sink = sink;
    logger().sink_context = context;
}

void set_config_for_tests(const Config& config) {
    std::lock_guard lock(logger().mutex);
    logger().config = config;
}

bool enabled(Level level, std::string_view target) {
    std::lock_guard lock(logger().mutex);
    return logger().config.filter.enabled(level, target);
}

std::string format_line(Level level, std::string_view target, std::string_view message, const Fields& fields,
                        bool colour) {
    std::string line;
    const std::string time = utc_timestamp();
    if (colour) {
        line += "\x1b[2m" + time + "\x1b[0m ";
        line += std::string(level_colour(level)) + level_name(level) + "\x1b[0m ";
        line += "\x1b[2m" + std::string(target) + ":\x1b[0m ";
    } else {
        line += time + " " + level_name(level) + " " + std::string(target) + ": ";
    }
    line += message;
    for (const auto& [key, value] : fields) {
        line += ' ';
        line += colour ? "\x1b[3m" + key + "\x1b[0m" : key;
        line += '=';
        line += value;
    }
    return line;
}

void event(Level level, std::string_view target, std::string_view message, const Fields& fields) {
    auto& state = logger();
    // Held until the line is out, so lines of several threads do not mix. The sink runs under it
    // too and must not log, as the mutex is not recursive.
    std::lock_guard lock(state.mutex);
    if (!installed.load() && !state.sink) return;
    if (!state.config.filter.enabled(level, target)) return;
    // A sink gets plain text whatever the configuration says about colour.
    const std::string line = format_line(level, target, message, fields, state.config.colour && !state.sink);
    if (state.sink) {
        state.sink(line, state.sink_context);
        return;
    }
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    // Pushes the line out at once even when stdout is a pipe or a file, where it would otherwise
    // wait in the buffer.
    std::fflush(stdout);
}

}  // namespace platform::log
