/*
 * Checks the web view's policy functions on plain values, without opening a window or loading a
 * page. Tables of inputs and expected outcomes cover setting expansion, the content security
 * policy, asset lookup, link patterns, media permission, navigation and URLs. Command permissions
 * form a chain: the JSON from permission_sets and capabilities goes through resolve_grants, and
 * admit then judges single calls against the resulting grants. Where a result may hold an error
 * instead of a value, an ASSERT on its state comes before the value is read, so a failure ends the
 * test there.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <set>

#include "platform/testing/patience.hpp"
#include "policy.hpp"

namespace platform::webview {
namespace {

// One setting of each shape the expansion must tell apart: a URL with a path, a host and port
// without a scheme, a URL with a port, and a value that is not a string.
const Json settings = {{"service", "https://api.example.com/v1"},
                       {"dev", "localhost:8000"},
                       {"local", "http://127.0.0.1:9000"},
                       {"list", Json::array({"a"})}};

TEST(ExpandSettings, ReplacesNamesAndHosts) {
    struct Case {
        const char* text;
        bool ok;
        const char* expected;
    };
    const Case cases[] = {
        {"no placeholders", true, "no placeholders"},
        {"http://${dev}", true, "http://localhost:8000"},
        {"wss://${service.host}", true, "wss://api.example.com"},
        {"${local.host}|${dev}", true, "127.0.0.1:9000|localhost:8000"},
        {"${missing}", false, "unknown setting"},
        {"${list}", false, "is not a string"},
        {"${dev.host}", false, "not a URL"},
        {"open ${dev", false, "unclosed"},
    };
    for (const auto& c : cases) {
        const auto result = expand_settings(c.text, settings);
        // The lines below read the value or the error depending on c.ok, which is valid only once
        // the result is known to be in that same state.
        ASSERT_EQ(result.ok(), c.ok) << c.text;
        if (c.ok) EXPECT_EQ(*result, c.expected);
        else EXPECT_NE(result.error().find(c.expected), std::string::npos) << result.error();
    }
}

TEST(ContentSecurityPolicy, KeepsDirectiveOrderAndAppendsSortedDigestsToScriptSrc) {
    // The insertion order matters: sorted by name, media-src would come before script-src, so the
    // expected text holds only while Json keeps keys as they were added.
    Json directives = Json::object();
    directives["default-src"] = {"'self'"};
    directives["script-src"] = {"'self'"};
    directives["media-src"] = {"'self'", "blob:"};
    // Given unsorted, so that a policy which merely copied the input order would fail.
    const std::string_view digests[] = {"b+2=", "A1=", "a9="};
    const auto policy = content_security_policy(directives, digests);
    ASSERT_TRUE(policy.ok()) << policy.error();
    // Digests in the order of their text (byte order: upper case first).
    EXPECT_EQ(*policy,
              "default-src 'self'; script-src 'self' 'sha256-A1=' 'sha256-a9=' 'sha256-b+2='; media-src 'self' blob:");
}

// Three inputs that give an error instead of a policy: a digest with no script-src to append it
// to, a source list that is a bare string instead of an array, and an object without directives.
TEST(ContentSecurityPolicy, RejectsDigestsWithoutScriptSrcAndMalformedSources) {
    const std::string_view digest[] = {"x="};
    EXPECT_FALSE(content_security_policy(Json{{"default-src", {"'self'"}}}, digest).ok());
    EXPECT_FALSE(content_security_policy(Json{{"default-src", "'self'"}}, {}).ok());
    EXPECT_FALSE(content_security_policy(Json::object(), {}).ok());
}

// The lookup tries the path itself, then the path with ".html", then its index.html, and last the
// root "/index.html". For "/about" the second step hits; "/tasks/42" matches nothing and ends at
// the root document, and so does a missing script.
TEST(ResolveAssetKey, FallsBackToHtmlThenIndexThenPageDocument) {
    // Both "/docs.html" and "/docs/index.html" exist, which makes the order of the fallbacks
    // visible: "/docs" gets the first, "/docs/" the second.
    const std::set<std::string> files = {"/index.html", "/about.html", "/docs/index.html", "/assets/app.js",
                                         "/docs.html"};
    const auto exists = [&](std::string_view key) { return files.contains(std::string(key)); };
    struct Case {
        const char* path;
        const char* served;
    };
    const Case cases[] = {
        {"/", "/index.html"},
        {"", "/index.html"},
        {"/assets/app.js", "/assets/app.js"},
        {"/about", "/about.html"},
        {"/docs", "/docs.html"},  // ".html" is tried before "/index.html"
        {"/docs/", "/docs/index.html"},
        {"/profile", "/index.html"},  // a client-side route survives a reload
        {"/tasks/42", "/index.html"},
        {"/assets/missing.js", "/index.html"},
    };
    for (const auto& c : cases) {
        const auto key = resolve_asset_key(c.path, exists);
        ASSERT_TRUE(key.has_value()) << c.path;
        EXPECT_EQ(*key, c.served) << c.path;
    }
    // When not even the root document exists the answer is empty, never a key that the predicate
    // rejected.
    EXPECT_FALSE(resolve_asset_key("/x", [](std::string_view) { return false; }).has_value());
}

// Each set lists its commands and what its "default" stands for. Entries such as "allow-version"
// refer to the set's own commands, whereas core has no commands and names the defaults of other
// sets, so expanding it takes a second step.
Json permission_sets() {
    return Json::parse(R"({
      "core": {"commands": [], "default": ["app:default", "event:default"]},
      "app": {"commands": ["version", "name", "hide"], "default": ["allow-version", "allow-name"]},
      "event": {"commands": ["listen", "unlisten"], "default": ["allow-listen", "allow-unlisten"]},
      "os": {"commands": ["platform", "hostname"], "default": ["allow-platform"]},
      "shell": {"commands": ["open", "spawn"], "default": ["allow-open"]},
      "deep-link": {"commands": ["get_current"], "default": []}
    })");
}

// Mixes the forms a permission can take: a default set, a single allowed command, an object that
// attaches a scope to a command, and a denial. The hyphens in "deep-link:allow-get-current"
// correspond to the underscore in the command get_current.
Json capabilities() {
    return Json::parse(R"([{
      "identifier": "main-window", "windows": ["main"], "local": true,
      "permissions": ["core:default", "os:default", "deep-link:allow-get-current", "shell:allow-open",
                      {"identifier": "shell:allow-spawn", "allow": [{"name": "watcher", "sidecar": true}]},
                      "app:deny-name"]
    }])");
}

// "core:default" leads to "app:default", which allows version and name; "app:deny-name" then takes
// name away again, leaving only "plugin:app|version" of that set.
TEST(ResolveGrants, ExpandsDefaultSetsAndAppliesDenials) {
    const auto grants = resolve_grants(permission_sets(), capabilities());
    ASSERT_TRUE(grants.ok()) << grants.error();
    ASSERT_EQ(grants->size(), 1u);
    // Compared as a whole set, so a surplus command fails the test as well: hide and hostname
    // exist in the permission sets but no permission here allows them.
    const std::set<std::string> expected = {
        "plugin:app|version", "plugin:event|listen", "plugin:event|unlisten",       "plugin:os|platform",
        "plugin:shell|open",  "plugin:shell|spawn",  "plugin:deep-link|get_current"};
    EXPECT_EQ(grants->front().commands, expected);
    EXPECT_EQ(grants->front().scopes.at("plugin:shell|spawn").size(), 1u);
}

TEST(ResolveGrants, ReportsUnknownPermissions) {
    // In turn: a set that does not exist, a command its set does not list, a verb that is neither
    // allow nor deny, and a name without a colon.
    for (const char* permission : {"nothing:default", "os:allow-reboot", "os:permit-platform", "os"}) {
        Json capability = capabilities();
        // Replaces the whole list, so the name under test is the only one that can cause the
        // error.
        capability[0]["permissions"] = {permission};
        const auto grants = resolve_grants(permission_sets(), capability);
        ASSERT_FALSE(grants.ok()) << permission;
        EXPECT_NE(grants.error().find("unknown permission"), std::string::npos) << grants.error();
    }
}

TEST(Admit, ChecksWindowOriginCommandAndScope) {
    const auto grants = resolve_grants(permission_sets(), capabilities());
    ASSERT_TRUE(grants.ok());
    const std::string local = "app://localhost";
    // The call's "program" is compared with the "name" in the scope entry, and "sidecar" must
    // agree as well. Below, leaving out sidecar or giving a full path that ends in "watcher" is
    // therefore refused.
    const Json watcher = {{"program", "watcher"}, {"sidecar", true}};
    struct Case {
        const char* window;
        const char* origin;
        const char* command;
        Json args;
        const char* error;  // empty: admitted
    };
    // Window labels and command names are compared with case, so "Main" and "plugin:OS|platform"
    // find nothing. "plugin:app|name" is refused because of the denial in capabilities, hostname
    // because the os default does not include it.
    const Case cases[] = {
        {"main", "app://localhost", "plugin:os|platform", Json::object(), ""},
        {"main", "app://localhost", "plugin:shell|spawn", watcher, ""},
        {"main", "app://localhost", "plugin:os|hostname", Json::object(), "not granted to window \"main\""},
        {"main", "app://localhost", "plugin:app|name", Json::object(), "not granted"},
        {"main", "app://localhost", "plugin:OS|platform", Json::object(), "not granted"},
        {"main", "https://evil.example", "plugin:os|platform", Json::object(), "is not the local origin"},
        {"Main", "app://localhost", "plugin:os|platform", Json::object(), "no grant for window \"Main\""},
        {"window-names", "app://localhost", "plugin:os|platform", Json::object(), "no grant"},
        {"main", "app://localhost", "plugin:shell|spawn", Json{{"program", "sh"}, {"sidecar", true}}, "scope"},
        {"main", "app://localhost", "plugin:shell|spawn", Json{{"program", "watcher"}}, "scope"},
        {"main", "app://localhost", "plugin:shell|spawn", Json{{"program", "/usr/bin/watcher"}, {"sidecar", true}},
         "scope"},
    };
    for (const auto& c : cases) {
        const auto admitted = admit(*grants, c.window, c.origin, local, c.command, c.args);
        if (std::string(c.error).empty()) {
            EXPECT_TRUE(admitted.ok()) << c.command << ": " << admitted.error();
            continue;
        }
        ASSERT_FALSE(admitted.ok()) << c.window << " " << c.origin << " " << c.command;
        EXPECT_NE(admitted.error().find(c.error), std::string::npos) << admitted.error();
        EXPECT_NE(admitted.error().find(c.command), std::string::npos) << "the error names the command";
    }
}

TEST(OpenPattern, MatchesTheWholeLinkOnly) {
    const auto pattern = OpenPattern::compile(
        R"(((mailto:\w+)|(tel:\w+)|(https?://\w+)|(ms-windows-store://\w+)|(macappstore://\w+)).+)");
    ASSERT_TRUE(pattern.ok()) << pattern.error();
    struct Case {
        const char* link;
        bool opens;
    };
    const Case cases[] = {
        {"https://example.org/privacy", true},
        {"http://example.com", true},
        {"mailto:support@example.org", true},
        {"tel:+441234", false},  // "+" is not a word character
        {"tel:0441234", true},
        {"ms-windows-store://downloadsandupdates", true},
        {"macappstore://showUpdatesPage", true},
        {"mailto:.x@example.com", false},
        {"https://", false},
        {"https://a", false},  // a word character, but nothing after it
        {"https://ab", true},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {" https://example.com", false},  // anchored at the first character
        {"xhttps://example.com", false},
        {"HTTPS://example.com", false},
        {"https://é.example", false},  // "\w" is ASCII only
        {"https://example.com\n", false},
    };
    for (const auto& c : cases) EXPECT_EQ(pattern->matches(c.link), c.opens) << c.link;
    // A malformed pattern comes back as an error from compile.
    EXPECT_FALSE(OpenPattern::compile("((unbalanced").ok());
}

// The pattern is matched in time linear in the link: a long link is judged on
// its merits, and a near miss (everything matches but the last character) costs
// no more than a hit. A backtracking matcher took seconds for 8,000 characters
// and overflowed the stack at 100,000; its time grows with the square of the
// length, so at 1 MiB it would take hours. The bound is far above what a
// linear match of 1 MiB takes on any machine, loaded or under sanitizers.
TEST(OpenPattern, JudgesLongLinksQuicklyAndWithoutALengthCap) {
    const auto pattern = OpenPattern::compile(
        R"(((mailto:\w+)|(tel:\w+)|(https?://\w+)|(ms-windows-store://\w+)|(macappstore://\w+)).+)");
    ASSERT_TRUE(pattern.ok()) << pattern.error();
    struct Case {
        const char* name;
        std::string link;
        bool opens;
    };
    // The trailing newline makes the near misses fail, since "." does not match it. In the long
    // hits "\w+" could take the whole run of letters, yet one character must remain for ".+".
    const Case cases[] = {
        {"near miss of 8,000 characters", "https://" + std::string(8'000, 'a') + "\n", false},
        {"near miss of 1 MiB", "https://" + std::string(1 << 20, 'a') + "\n", false},
        {"mailto near miss", "mailto:" + std::string(100'000, 'a') + "\n", false},
        {"link of 200,000 characters", "https://a" + std::string(200'000, 'x'), true},
        {"link of 1 MiB", "https://example.com/?q=" + std::string(1 << 20, 'x'), true},
    };
    for (const auto& c : cases) {
        // The steady clock is not moved by changes to the system time, and each link is timed on
        // its own.
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(pattern->matches(c.link), c.opens) << c.name;
        EXPECT_LT(std::chrono::steady_clock::now() - started, platform::testing::patience) << c.name;
    }
}

// Kind and origin must both match exactly: a combined request for microphone and camera is refused
// as a whole, and an empty origin does not count as local.
TEST(PermissionGranted, OnlyTheMicrophoneAndOnlyForTheLocalOrigin) {
    struct Case {
        const char* kind;
        const char* origin;
        bool granted;
    };
    const Case cases[] = {
        {"microphone", "app://localhost", true},
        {"microphone", "https://evil.example", false},
        {"microphone", "", false},
        {"camera", "app://localhost", false},
        {"microphone and camera", "app://localhost", false},
        {"screen", "app://localhost", false},
        {"geolocation", "app://localhost", false},
        {"notifications", "app://localhost", false},
        {"device list", "app://localhost", false},
        {"other", "app://localhost", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(permission_granted(c.kind, c.origin, "app://localhost"), c.granted) << c.kind << " " << c.origin;
    }
}

TEST(JudgeNavigation, KeepsTheViewOnItsOwnOriginAndSendsFollowedLinksOutside) {
    struct Case {
        const char* target;
        bool new_window;
        bool followed_link;
        Navigation expected;
    };
    const Case cases[] = {
        {"app://localhost/", false, false, Navigation::load},
        {"app://localhost/profile?x=1#y", false, true, Navigation::load},
        {"app://localhost", false, false, Navigation::load},
        {"about:blank", false, false, Navigation::load},
        {"blob:app://localhost/5d1c", false, false, Navigation::load},
        {"https://evil.example/", false, false, Navigation::refuse},
        {"https://evil.example/", false, true, Navigation::open_outside},
        {"app://localhost.evil.example/", false, false, Navigation::refuse},
        {"app://localhostx/", false, false, Navigation::refuse},
        {"blob:https://evil.example/5d1c", false, false, Navigation::refuse},
        {"data:text/html,<p>x", false, false, Navigation::refuse},
        {"file:///etc/passwd", false, false, Navigation::refuse},
        {"app://localhost/", true, false, Navigation::refuse},  // no second window
        {"https://example.com/help", true, true, Navigation::open_outside},
        {"https://example.com/help", true, false, Navigation::refuse},  // a script's window.open
    };
    for (const auto& c : cases) {
        EXPECT_EQ(judge_navigation(c.target, "app://localhost", c.new_window, c.followed_link), c.expected)
            << c.target << " new_window=" << c.new_window << " followed_link=" << c.followed_link;
    }
}

// "index.html" becomes the bare root, which resolve_asset_key maps back to "/index.html". Other
// names get a leading slash unless they already have one.
TEST(WindowStartUrl, AddressesThePageDocumentAsTheRoot) {
    EXPECT_EQ(window_start_url("app://localhost", "index.html"), "app://localhost/");
    EXPECT_EQ(window_start_url("app://localhost", "settings.html"), "app://localhost/settings.html");
    EXPECT_EQ(window_start_url("app://localhost", "/profile"), "app://localhost/profile");
}

// The port stays, while path, query and fragment are dropped. User information or an empty host
// makes the whole address yield nothing.
TEST(UrlOrigin, KeepsSchemeHostAndPortOfHttpAddressesOnly) {
    EXPECT_EQ(url_origin("http://localhost:5173"), "http://localhost:5173");
    EXPECT_EQ(url_origin("https://example.test/app/?x#y"), "https://example.test");
    EXPECT_EQ(url_origin("http://user@evil.test/"), std::nullopt);
    EXPECT_EQ(url_origin("app://localhost/"), std::nullopt);
    EXPECT_EQ(url_origin("http:///path"), std::nullopt);
}

}  // namespace
}  // namespace platform::webview
