/*
 * Exercises the logger from filter text to finished line. Two tables drive the parsing of filters
 * and the reading of environment variables, and they judge a filter by what it lets through rather
 * than by how it is stored. Single tests pin the line format and follow events through the filter
 * into a sink. Environment variables and the sink are shared by the whole process, so the tests
 * that set them clear them again before they end.
 */
#include "platform/core/log.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>

namespace platform::log {
namespace {

// `passes` is the verdict of the filter in effect: the parsed one, or the fallback when `parses`
// is false. Rows that do not parse therefore still check an outcome.
struct FilterCase {
    const char* text;
    bool parses;
    Level level;
    const char* target;
    bool passes;
};

class FilterTest : public ::testing::TestWithParam<FilterCase> {};

TEST_P(FilterTest, ParsesAndMatches) {
    const auto& c = GetParam();
    const auto filter = Filter::parse(c.text);
    // Ends the row on a mismatch, since `passes` would then be compared with the wrong filter.
    ASSERT_EQ(filter.has_value(), c.parses) << c.text;
    const Filter effective = filter ? *filter : Filter::fallback();
    EXPECT_EQ(effective.enabled(c.level, c.target), c.passes) << c.text << " " << c.target;
}

// A target's own directive beats the general level: "info,watcher=debug" passes Debug for watcher
// but not for stay_awake. It also covers targets below its name, so "app_lib=warn" drops Info from
// "app_lib::updates". A bare name lets even Trace through, and empty text parses but passes Error
// and not Warn.
INSTANTIATE_TEST_SUITE_P(Table, FilterTest,
                         ::testing::Values(FilterCase{"info", true, Level::Info, "watcher", true},
                                           FilterCase{"info", true, Level::Debug, "watcher", false},
                                           FilterCase{"INFO", true, Level::Info, "stay_awake", true},
                                           FilterCase{"debug", true, Level::Debug, "stay_awake", true},
                                           FilterCase{"warn", true, Level::Info, "watcher", false},
                                           FilterCase{"off", true, Level::Error, "watcher", false},
                                           FilterCase{"info,watcher=debug", true, Level::Debug, "watcher", true},
                                           FilterCase{"info,watcher=debug", true, Level::Debug, "stay_awake", false},
                                           FilterCase{"debug,app_lib=warn", true, Level::Info, "app_lib::updates",
                                                      false},
                                           FilterCase{"watcher", true, Level::Trace, "watcher", true},
                                           FilterCase{"", true, Level::Error, "watcher", true},
                                           FilterCase{"", true, Level::Warn, "watcher", false},
                                           // Text that does not parse falls back to "info".
                                           FilterCase{"info;debug", false, Level::Info, "watcher", true},
                                           FilterCase{"info;debug", false, Level::Debug, "watcher", false},
                                           FilterCase{"watcher=loud", false, Level::Info, "watcher", true},
                                           FilterCase{"=debug", false, Level::Debug, "x", false},
                                           FilterCase{"a b=debug", false, Level::Debug, "a b", false}));

TEST(LogLine, HasUtcTimeWithMicrosecondsLevelTargetMessageAndFields) {
    const std::string line =
        format_line(Level::Info, "watcher", "sidecar terminated", {{"code", "Some(3)"}, {"signal", "None"}}, false);
    // regex_match must consume the whole line, so a trailing newline or a colour code would fail
    // here. Both spaces before INFO are part of the format.
    const std::regex shape(
        R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z  INFO watcher: sidecar terminated code=Some\(3\) signal=None$)");
    EXPECT_TRUE(std::regex_match(line, shape)) << line;
}

TEST(LogLine, ColourOnlyWhenAsked) {
    // ESC starts every ANSI colour sequence; searching for it alone leaves the choice of colours
    // open.
    EXPECT_EQ(format_line(Level::Warn, "t", "m", {}, false).find('\x1b'), std::string::npos);
    EXPECT_NE(format_line(Level::Warn, "t", "m", {}, true).find('\x1b'), std::string::npos);
}

struct EnvCase {
    const char* filter;  // nullptr: unset
    const char* no_colour;
    bool debug_passes;
    bool colour;
};

class EnvironmentTest : public ::testing::TestWithParam<EnvCase> {};

TEST_P(EnvironmentTest, ReadsFilterAndNoColor) {
    // The variable is the program's to name.
    constexpr const char* filter_variable = "EXAMPLE_LOG";
    const auto& c = GetParam();
    // Null removes the variable instead of skipping the step, so a value inherited from the shell
    // cannot decide the row.
    if (c.filter) setenv(filter_variable, c.filter, 1);
    else unsetenv(filter_variable);
    if (c.no_colour) setenv("NO_COLOR", c.no_colour, 1);
    else unsetenv("NO_COLOR");
    const Config config = config_from_environment(filter_variable);
    EXPECT_EQ(config.filter.enabled(Level::Debug, "watcher"), c.debug_passes);
    // Holds in each row: the fallback passes Info, and so does "debug".
    EXPECT_TRUE(config.filter.enabled(Level::Info, "watcher"));
    EXPECT_EQ(config.colour, c.colour);
    unsetenv(filter_variable);
    unsetenv("NO_COLOR");
}

// Debug passing shows that the variable was really used, as the fallback drops it. For NO_COLOR,
// "1" turns colour off, while an empty value or bytes that are not UTF-8 leave it on, as if unset.
INSTANTIATE_TEST_SUITE_P(Table, EnvironmentTest,
                         ::testing::Values(EnvCase{nullptr, nullptr, false, true},
                                           EnvCase{"not a filter!", "1", false, false},
                                           EnvCase{"debug", "", true, true}, EnvCase{"\xff\xfe", nullptr, false, true},
                                           EnvCase{nullptr, "\xff\xfe", false, true}));

TEST(LogEvent, FilteredEventsReachTheSink) {
    std::vector<std::string> lines;
    // The lambda captures nothing and reaches the vector through `context`.
    set_sink_for_tests([](std::string_view line,
                          void* context) { static_cast<std::vector<std::string>*>(context)->emplace_back(line); },
                       &lines);
    set_config_for_tests(Config{Filter::fallback(), false});
    info("stay_awake", "kept");
    debug("stay_awake", "dropped");
    // Comes before the assertions because a failed ASSERT returns at once, which would leave the
    // sink pointing at a destroyed vector.
    set_sink_for_tests(nullptr, nullptr);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("stay_awake: kept"), std::string::npos);
}

}  // namespace
}  // namespace platform::log
