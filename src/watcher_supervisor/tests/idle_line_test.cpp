/*
 * Pins down how one line of watcher output becomes either an idle time or log text, and how raw
 * bytes become valid UTF-8. Two tables drive it: an idle row gives the number parse_idle_line must
 * yield or, where it must yield none, the text log_text_of_line must give, and a decoding row
 * pairs bytes with the exact text of decode_utf8_lossy. A last plain test covers which trailing
 * white space is cut from log text.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>

#include "platform/testing/escaped_bytes.hpp"
#include "watcher_supervisor/idle_line.hpp"

namespace corvane {
namespace {

// An accepted row leaves `logged` out, because the test reads it only when `reported` is empty.
struct IdleCase {
    std::string line;                // the bytes of one standard-output line
    std::optional<double> reported;  // nothing: an ordinary line
    std::string logged = {};         // for an ordinary line: its log text
};

// Test names show the line with its unprintable bytes escaped.
using platform::testing::escaped_bytes;

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of IdleCase.
void PrintTo(const IdleCase& c, std::ostream* out) { *out << '"' << escaped_bytes(c.line) << '"'; }

class IdleLine : public ::testing::TestWithParam<IdleCase> {};

TEST_P(IdleLine, FollowsTheOutcomeTable) {
    const IdleCase& c = GetParam();
    const auto seconds = parse_idle_line(c.line);
    // Stops here when the two disagree, so neither optional is dereferenced while empty below.
    ASSERT_EQ(seconds.has_value(), c.reported.has_value()) << "line: " << c.line;
    if (c.reported) {
        EXPECT_EQ(*seconds, *c.reported) << "line: " << c.line;
        // -0.0 == 0.0 holds, so the comparison above cannot tell them apart. The row "@idle -0"
        // needs this check of the sign bit.
        EXPECT_EQ(std::signbit(*seconds), std::signbit(*c.reported)) << "line: " << c.line;
    } else {
        EXPECT_EQ(log_text_of_line(c.line), c.logged);
    }
}

// The two ends of the range differ: 1e-400 underflows to 0 and is accepted, while 1e400 overflows
// and is refused. A refused line keeps its prefix in the log and loses only trailing white space,
// so "@idle   \r\n" is logged as "@idle". Some literals are split in two because a hex escape
// takes in every hex digit after it: "\x83" directly followed by 7 would be read as one escape.
INSTANTIATE_TEST_SUITE_P(
    Table, IdleLine,
    ::testing::Values(
        // Accepted reports.
        IdleCase{"@idle 5", 5.0}, IdleCase{"@idle   5", 5.0}, IdleCase{"@idle 5.5e1", 55.0}, IdleCase{"@idle +5", 5.0},
        IdleCase{"@idle .5", 0.5}, IdleCase{"@idle 5.", 5.0}, IdleCase{"@idle -0", -0.0}, IdleCase{"@idle 1e-400", 0.0},
        IdleCase{"@idle 5  ", 5.0}, IdleCase{"@idle 5\r", 5.0}, IdleCase{"@idle 5\t", 5.0},
        IdleCase{"@idle 5\r\n", 5.0}, IdleCase{"@idle 5\xC2\xA0", 5.0},  // no-break space at the end
        IdleCase{"@idle \xE2\x80\x83"
                 "7",
                 7.0},  // an em space counts as leading white space
        IdleCase{"@idle 2699.9", 2699.9}, IdleCase{"@idle 120", 120.0}, IdleCase{"@idle 0", 0.0},
        IdleCase{"@idle 1E3", 1000.0}, IdleCase{"@idle 1e+2", 100.0}, IdleCase{"@idle 007", 7.0},
        IdleCase{"@idle 4.9e-324", 4.9e-324},  // the smallest subnormal, read exactly
        // Not numbers, or not finite and non-negative.
        IdleCase{"@idle -1", std::nullopt, "@idle -1"}, IdleCase{"@idle inf", std::nullopt, "@idle inf"},
        IdleCase{"@idle Infinity", std::nullopt, "@idle Infinity"}, IdleCase{"@idle NaN", std::nullopt, "@idle NaN"},
        IdleCase{"@idle 1e400", std::nullopt, "@idle 1e400"}, IdleCase{"@idle 5 s", std::nullopt, "@idle 5 s"},
        IdleCase{"@idle 5 6", std::nullopt, "@idle 5 6"}, IdleCase{"@idle 0x10", std::nullopt, "@idle 0x10"},
        IdleCase{"@idle 1_000", std::nullopt, "@idle 1_000"}, IdleCase{"@idle .", std::nullopt, "@idle ."},
        IdleCase{"@idle 1.2.3", std::nullopt, "@idle 1.2.3"}, IdleCase{"@idle 1e", std::nullopt, "@idle 1e"},
        IdleCase{"@idle e5", std::nullopt, "@idle e5"}, IdleCase{"@idle ++5", std::nullopt, "@idle ++5"},
        IdleCase{"@idle 5,5", std::nullopt, "@idle 5,5"},
        // Nothing after the prefix.
        IdleCase{"@idle", std::nullopt, "@idle"}, IdleCase{"@idle ", std::nullopt, "@idle"},
        IdleCase{"@idle   \r\n", std::nullopt, "@idle"},
        // Not the prefix.
        IdleCase{" @idle 5", std::nullopt, " @idle 5"}, IdleCase{"@idle\t5", std::nullopt, "@idle\t5"},
        IdleCase{"@idle5", std::nullopt, "@idle5"}, IdleCase{"@IDLE 5", std::nullopt, "@IDLE 5"},
        IdleCase{"@Idle 5", std::nullopt, "@Idle 5"}, IdleCase{"idle 5", std::nullopt, "idle 5"},
        IdleCase{"@idle\xC2\xA0"
                 "5",
                 std::nullopt,
                 "@idle\xC2\xA0"
                 "5"},
        // Invalid UTF-8 never ends the line's handling.
        IdleCase{"@idle 5\xFF", std::nullopt, "@idle 5\xEF\xBF\xBD"}));

struct DecodeCase {
    std::string bytes;
    std::string text;
};

void PrintTo(const DecodeCase& c, std::ostream* out) { *out << '"' << escaped_bytes(c.bytes) << '"'; }

class LossyDecoding : public ::testing::TestWithParam<DecodeCase> {};

// A subpart is the longest run of bytes that could still begin a valid sequence, and each one
// becomes a single replacement character.
TEST_P(LossyDecoding, ReplacesEachMaximalInvalidSubpart) {
    EXPECT_EQ(decode_utf8_lossy(GetParam().bytes), GetParam().text);
}

// The UTF-8 bytes of U+FFFD, the replacement character.
constexpr const char* fffd = "\xEF\xBF\xBD";

// E2 82 is a sound beginning of a three-byte sequence, so cut short it gives one replacement. A0
// may not follow ED, so ED A0 80 breaks into three subparts and gives three.
INSTANTIATE_TEST_SUITE_P(
    Table, LossyDecoding,
    ::testing::Values(DecodeCase{"plain ascii", "plain ascii"},
                      DecodeCase{"gr\xC3\xBC\xC3\x9F"
                                 "e \xE2\x82\xAC \xF0\x9F\x98\x80",
                                 "gr\xC3\xBC\xC3\x9F"
                                 "e \xE2\x82\xAC \xF0\x9F\x98\x80"},
                      DecodeCase{"a\xFF"
                                 "b",
                                 std::string("a") + fffd + "b"},
                      DecodeCase{"\xC0\xAF", std::string(fffd) + fffd},  // overlong: two subparts
                      DecodeCase{"\xE2\x82", std::string(fffd)},         // truncated at the end
                      DecodeCase{"\xE2\x82"
                                 "x",
                                 std::string(fffd) + "x"},                                     // truncated before ASCII
                      DecodeCase{"\xED\xA0\x80", std::string(fffd) + fffd + fffd},             // a surrogate
                      DecodeCase{"\xF4\x90\x80\x80", std::string(fffd) + fffd + fffd + fffd},  // above U+10FFFF
                      DecodeCase{"\xF0\x9F\x98", std::string(fffd)}, DecodeCase{"\x80\x80", std::string(fffd) + fffd}));

TEST(TrailingWhiteSpace, RemovesEveryUnicodeWhiteSpaceButKeepsLeading) {
    EXPECT_EQ(log_text_of_line("  error: disk full \t\r"), "  error: disk full");
    // The cut goes by whole characters: the ideographic space and the line separator take three
    // bytes each and U+0085 takes two.
    EXPECT_EQ(log_text_of_line("x\xE3\x80\x80\xE2\x80\xA8\xC2\x85\x0B\x0C"), "x");  // U+3000, U+2028, U+0085, VT, FF
    EXPECT_EQ(log_text_of_line("x\xE2\x80\x8B"), "x\xE2\x80\x8B") << "U+200B is not White_Space";
    // In a line of nothing but white space the leading blank is trailing as well, so nothing is
    // left.
    EXPECT_EQ(log_text_of_line(" \r\n"), "");
}

}  // namespace
}  // namespace corvane
