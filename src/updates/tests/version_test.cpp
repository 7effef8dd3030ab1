// Semantic versions: strict parsing and the whole order, build metadata included.
#include <gtest/gtest.h>

#include "updates/version.hpp"

namespace {

using corvane::updates::parse_version;
using corvane::updates::strip_leading_v;

// Exercises parsing, ordering and the removal of a leading v as plain calls, without the fixture
// the updater tests use. order_of parses two texts and compares the results, so it may be given
// only texts that parse. Accepted and refused inputs come first, and the ordering tests then build
// on texts the parser takes. The order is total: versions that differ in build metadata alone
// still rank one above the other.
std::strong_ordering order_of(const char* a, const char* b) {
    const auto left = parse_version(a);
    const auto right = parse_version(b);
    EXPECT_TRUE(left && right) << a << " / " << b;
    return compare(*left, *right);
}

TEST(VersionTest, AcceptsStrictVersions) {
    // One text for all the parts: a numeric identifier, a hyphen inside an identifier, and a build
    // field whose leading zeros must survive. Identifiers stay text, so "007" is not turned into
    // 7.
    const auto full = parse_version("2.4.1-rc.1.x-y+build.007.z");
    ASSERT_TRUE(full);
    EXPECT_EQ(full->major, 2u);
    EXPECT_EQ(full->minor, 4u);
    EXPECT_EQ(full->patch, 1u);
    EXPECT_EQ(full->pre_release, (std::vector<std::string>{"rc", "1", "x-y"}));
    EXPECT_EQ(full->build, (std::vector<std::string>{"build", "007", "z"}));
    // Edge cases of the grammar. In "1.0.0--" the first hyphen opens the pre-release and the
    // second is its identifier. "0A" may start with a zero because it is not all digits, and build
    // fields such as "001" may do so in any case.
    for (const char* text : {"0.0.0", "10.20.30", "1.0.0-0", "1.0.0-alpha-1", "1.0.0+001", "1.0.0+-", "1.0.0--",
                             "18446744073709551615.0.0", "1.0.0-0A.is.legal"}) {
        EXPECT_TRUE(parse_version(text)) << text;
    }
}

TEST(VersionTest, RefusesEverythingElseWithAReason) {
    // Each message names the part where parsing stopped, so the order of the checks shows in the
    // text. "2.5" ends where the patch number should begin, "2.5.0-01" breaks the zero rule that
    // build fields are free of, and 18446744073709551616 is one more than 64 bits hold.
    const std::pair<const char*, const char*> cases[] = {
        {"", "empty string, expected a semver version"},
        {"2.5", "unexpected end of input while parsing patch version number"},
        {"02.5.0", "invalid leading zero in major version number"},
        {"2.05.0", "invalid leading zero in minor version number"},
        {" 2.5.0", "unexpected character ' ' while parsing major version number"},
        {"2.5.0 ", "unexpected character ' ' after patch version number"},
        {"V2.5.0", "unexpected character 'V' while parsing major version number"},
        {"v2.5.0", "unexpected character 'v' while parsing major version number"},
        {"2.5.0.1", "unexpected character '.' after patch version number"},
        {"2,5.0", "unexpected character ',' after major version number"},
        {"2.5.0-", "empty identifier segment in pre-release identifier"},
        {"2.5.0-rc..1", "empty identifier segment in pre-release identifier"},
        {"2.5.0-01", "invalid leading zero in pre-release identifier"},
        {"2.5.0+", "empty identifier segment in build metadata"},
        {"2.5.0+a+b", "unexpected character '+' after build metadata"},
        {"2.5.0-rc_1", "unexpected character '_' after pre-release identifier"},
        {"18446744073709551616.0.0", "value of major version number exceeds u64::MAX"},
    };
    for (const auto& [text, error] : cases) {
        const auto parsed = parse_version(text);
        // Stops the test on a parsed text, since there is no error to read below.
        ASSERT_FALSE(parsed) << "'" << text << "'";
        EXPECT_EQ(parsed.error(), error) << "'" << text << "'";
    }
}

TEST(VersionTest, OrdersAsSemanticVersioningThenByBuildMetadata) {
    // Each version ranks strictly below the next one.
    const char* ascending[] = {
        "1.0.0-alpha",   "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2",
        "1.0.0-beta.11", "1.0.0-rc.1",    "1.0.0-rc.1+b",     "1.0.0",      "1.0.0+0",
        "1.0.0+1",       "1.0.0+01",      "1.0.0+2",          "1.0.0+10",   "1.0.0+10.a",
        "1.0.0+a",       "1.0.0+a.0",     "1.0.0+b",          "1.0.1",      "1.1.0",
        "1.10.0",        "2.0.0",         "10.0.0",
    };
    // Compares neighbours only: the 23 versions give 22 pairs. Build fields go by number first and
    // by leading zeros second, so "+1" ranks below "+01" and "+01" below "+2".
    for (size_t i = 0; i + 1 < std::size(ascending); ++i) {
        EXPECT_EQ(order_of(ascending[i], ascending[i + 1]), std::strong_ordering::less)
            << ascending[i] << " < " << ascending[i + 1];
        // The reverse direction is asked as well, so a comparison that answers "less" both ways
        // fails.
        EXPECT_EQ(order_of(ascending[i + 1], ascending[i]), std::strong_ordering::greater)
            << ascending[i + 1] << " > " << ascending[i];
    }
    // The long row of nines does not fit in 64 bits, so numeric identifiers have to be ordered
    // without converting them to such a number.
    const std::pair<const char*, const char*> cases[] = {
        {"1.0.0-9", "1.0.0-10"},                    // numeric identifiers numerically
        {"1.0.0-99999999999999999999", "1.0.0-a"},  // a numeric identifier below an alphanumeric one
        {"1.0.0-B", "1.0.0-a"},                     // ASCII order
        {"2.4.1", "2.4.1+hotfix"},
        {"1.0.0+999", "1.0.0+a"},  // an all-digit field below any other
    };
    for (const auto& [lower, higher] : cases) {
        EXPECT_EQ(order_of(lower, higher), std::strong_ordering::less) << lower << " < " << higher;
    }
    // Equality needs the build metadata to match too; 2.4.1 and 2.4.1+hotfix above are not equal.
    EXPECT_EQ(order_of("2.4.1+a.b", "2.4.1+a.b"), std::strong_ordering::equal);
}

TEST(VersionTest, StripsOnlyLowerCaseLeadingV) {
    EXPECT_EQ(strip_leading_v("v2.5.0"), "2.5.0");
    // All leading v's go, not just the first.
    EXPECT_EQ(strip_leading_v("vvv2.5.0"), "2.5.0");
    EXPECT_EQ(strip_leading_v("V2.5.0"), "V2.5.0");
    // Stops at the first character that is not a lower-case v, so the capital stays and
    // parse_version would refuse the rest.
    EXPECT_EQ(strip_leading_v("vV2.5.0"), "V2.5.0");
    // Nothing is left of a lone v, and the empty result is not an error here; parse_version
    // refuses it later.
    EXPECT_EQ(strip_leading_v("v"), "");
}

}  // namespace
