// check_for_update, the forced-update rule and the store rule.
#include "updates/fetch.hpp"
#include "updates/tests/testing.hpp"

namespace corvane::updates::testing {
namespace {

// The folder name has to match whole, in any case, with a backslash on both sides. That is why the
// bare "C:\\windowsapps", with nothing below it, is not a store install.
TEST(StoreInstallTest, OnlyAPathBelowWindowsAppsInAnyCaseIsAStoreInstall) {
    const std::pair<const char*, bool> cases[] = {
        {"C:\\Program Files\\WindowsApps\\Corvane_2.4.1\\corvane.exe", true},
        {"C:\\PROGRAM FILES\\WINDOWSAPPS\\corvane.exe", true},
        {"D:\\wInDoWsApPs\\x.exe", true},
        {"C:\\Users\\me\\AppData\\Local\\Corvane\\corvane.exe", false},
        {"C:\\WindowsApps.exe", false},                  // no folder of that name
        {"C:\\MyWindowsApps\\corvane.exe", false},       // another folder's name ends with it
        {"/home/me/.local/windowsapps/corvane", false},  // forward slashes
        {"C:\\windowsapps", false},
        {"", false},
    };
    for (const auto& [path, store] : cases) EXPECT_EQ(is_store_install_path(path), store) << path;
}

// Calls is_update_required on a release built by hand, so no server or download takes part. The
// offered version stays 2.5.0 and the manifest is the only thing that varies.
class RequiredTest : public UpdatesTest {
protected:
    bool required_for(const platform::Json& manifest) {
        return is_update_required(*app, Release{"2.5.0", manifest, "", "", "", "passive"});
    }
};

// The rows draw the line at 2.4.1: that minimum is met, while 2.4.2-0, a pre-release of the next
// patch, is not. 2.4.1-rc.1 sorts below 2.4.1. 2.4.1+hotfix counts as higher, so build metadata
// takes part in this order, although semver precedence ignores it.
TEST_F(RequiredTest, TheMinimumVersionDecidesByTheWholeOrder) {
    const std::pair<const char*, bool> cases[] = {
        {"2.5.0", true},       {"v2.5.0", true},       {"vv2.5.0", true}, {"2.4.1", false},      {"2.4.0", false},
        {"2.4.1-rc.1", false}, {"2.4.1+hotfix", true}, {"v2.4.1", false}, {"3.0.0-alpha", true}, {"2.4.2-0", true},
    };
    LogCapture log;
    for (const auto& [minimum, required] : cases) {
        EXPECT_EQ(required_for({{"minimum_version", minimum}}), required) << minimum;
    }
    // Leading "v" letters are accepted silently, even two of them.
    EXPECT_TRUE(log.take(log_target).empty());
}

// Malformed text never forces an update. An upper-case "V" is not stripped, and "vv" is stripped
// to nothing and so gets the same error as the empty text. The warning quotes the minimum as it
// was written, with its "v" letters.
TEST_F(RequiredTest, AMalformedMinimumIsIgnoredWithAWarning) {
    const std::pair<const char*, const char*> cases[] = {
        {"V2.5.0",
         "ignoring malformed minimum_version V2.5.0: unexpected character 'V' while parsing major version number"},
        {"2.5", "ignoring malformed minimum_version 2.5: unexpected end of input while parsing patch version number"},
        {"", "ignoring malformed minimum_version : empty string, expected a semver version"},
        {"vv", "ignoring malformed minimum_version vv: empty string, expected a semver version"},
        {" 2.5.0",
         "ignoring malformed minimum_version  2.5.0: unexpected character ' ' while parsing major version number"},
        {"v02.5.0", "ignoring malformed minimum_version v02.5.0: invalid leading zero in major version number"},
    };
    for (const auto& [minimum, warning] : cases) {
        // A fresh capture for each row, so the comparison below sees the one line that this row
        // caused.
        LogCapture log;
        EXPECT_FALSE(required_for({{"minimum_version", minimum}})) << minimum;
        EXPECT_EQ(log.take(log_target), std::vector<std::string>{std::string("WARN ") + warning});
    }
}

// A minimum that is not a text counts as absent and logs nothing, unlike the malformed texts
// above, which each log a warning.
TEST_F(RequiredTest, AMissingOrNonTextMinimumIsQuietlyNotRequired) {
    LogCapture log;
    for (const platform::Json& manifest :
         {platform::Json::object(), platform::Json{{"minimum_version", 3}},
          platform::Json{{"minimum_version", nullptr}}, platform::Json{{"minimum_version", {{"v", "9.0.0"}}}}}) {
        EXPECT_FALSE(required_for(manifest)) << manifest.dump();
    }
    EXPECT_TRUE(log.take(log_target).empty());
}

using CheckTest = UpdatesTest;

// A valid manifest of release 3.0.0 whose notes make it one byte over 1 MiB.
std::string oversized_manifest() {
    platform::Json manifest = {
        {"version", "3.0.0"},
        {"notes", ""},
        {"platforms", {{"linux-x86_64", {{"url", "http://127.0.0.1:1/f"}, {"signature", "s"}}}}}};
    // Measured while the notes are empty. Each 'n' needs no escaping and adds one byte, so the
    // final dump has 1,048,576 + 1 bytes.
    const size_t bare = manifest.dump().size();
    manifest["notes"] = std::string((1 << 20) + 1 - bare, 'n');
    return manifest.dump();
}

// A valid manifest whose deepest value lies `depth` levels down (the manifest itself is the first).
std::string nested_manifest(int depth) {
    // This part alone reaches level three (manifest, `platforms`, entry), so the brackets set the
    // depth only when `depth` is at least three. For 64 there are 63 pairs of brackets inside the
    // manifest.
    const std::string platforms = R"({"linux-x86_64":{"url":"http://127.0.0.1:1/f","signature":"s"}})";
    return R"({"version":"2.5.0","platforms":)" + platforms + R"(,"extra":)" + std::string(depth - 1, '[') +
           std::string(depth - 1, ']') + "}";
}

TEST_F(CheckTest, AManifestWithinItsBoundsIsRead) {
    // Exactly 1 MiB, and nested exactly 64 levels deep.
    std::string exactly = oversized_manifest();
    // Takes one letter out of the notes, which brings the body from one byte over the bound to
    // exactly on it and keeps it valid JSON.
    exactly.erase(exactly.find("nn"), 1);
    for (const auto& body : {exactly, nested_manifest(64)}) {
        server.answer(primary, HttpReply::with(200, body).json());
        LogCapture log;
        // Asks fetch_update directly, because check_for_update turns a failure into a log line and
        // a plain answer. Both bodies offer a newer release, so the result must also hold one.
        const auto found = fetch_update(*app);
        ASSERT_TRUE(found) << found.error();
        EXPECT_TRUE(*found) << body.substr(0, 80);
        EXPECT_TRUE(log.take(log_target).empty());
    }
}

TEST_F(CheckTest, ANewerReleaseIsRequiredByItsMinimumAndStagedInTheBackground) {
    const std::string bytes = serve_release(primary, "2.5.0", {{"minimum_version", "2.5.0"}});
    // "ready" is null in this first answer because the download only starts in the background; the
    // release shows up in the next check, once staging is done.
    const auto info = check_for_update(*app);
    EXPECT_EQ(info.dump(), R"({"channel":"self","ready":null,"required":true})");
    ASSERT_TRUE(staging_done());
    // The event's payload is compared as JSON text, hence the quotes inside the string.
    EXPECT_EQ(events_named("update-ready"), std::vector<std::string>{"\"2.5.0\""});
    EXPECT_EQ(staged_version(), "2.5.0");
    EXPECT_EQ(server.count(fallback), 0u);
    // The next check reports it.
    EXPECT_EQ(check_for_update(*app)["ready"], "2.5.0");
    // Taken after the second check, but the first two entries still belong to the first one: the
    // manifest request, then the download.
    const auto requests = server.requests();
    EXPECT_EQ(requests.at(0).accept, "application/json");
    EXPECT_EQ(requests.at(1).accept, "application/octet-stream");
}

TEST_F(CheckTest, NoNewerReleaseMeansNothingRequiredAndNothingDownloaded) {
    // The minimum of 9.0.0 would make an update required if it were consulted. The answer stays
    // false, so without a newer release the minimum does not count.
    for (const char* version : {"2.4.1", "2.4.0", "2.4.1-rc.1"}) {
        serve_release(primary, version, {{"minimum_version", "9.0.0"}});
        EXPECT_EQ(check_for_update(*app).dump(), R"({"channel":"self","ready":null,"required":false})") << version;
    }
    ASSERT_TRUE(staging_done());
    // A download would send "update-progress" for its chunks, so an empty list speaks for all
    // three versions, while the count below names only the file of 2.4.1.
    EXPECT_TRUE(backend->events().empty());
    EXPECT_EQ(server.count("/files/corvane-2.4.1"), 0u);
}

TEST_F(CheckTest, A204EndsTheCheckWithoutAskingTheFallback) {
    server.answer(primary, HttpReply::with(204));
    // The fallback offers a required release, so "required" would turn true if the check went on
    // to it after the 204.
    serve_release(fallback, "2.5.0", {{"minimum_version", "2.5.0"}});
    LogCapture log;
    EXPECT_EQ(check_for_update(*app)["required"], false);
    EXPECT_EQ(server.count(fallback), 0u);
    EXPECT_TRUE(log.take(log_target).empty());
}

TEST_F(CheckTest, TheFallbackIsAskedWhenThePrimaryFails) {
    const std::vector<HttpReply> primary_failures = {
        HttpReply::with(500, "down"),
        HttpReply::with(200, R"({"version":"2.5.0"})").json(),               // no platforms
        HttpReply::with(200, R"({"version":"2.5","platforms":{}})").json(),  // not a version
        HttpReply::with(200, R"([1,2,3])").json(),
    };
    for (const auto& failure : primary_failures) {
        server.answer(primary, failure);
        serve_release(fallback, "2.5.0", {{"minimum_version", "2.5.0"}});
        // The server's count grows over the rounds, so each round compares with the value before
        // its own check.
        const size_t asked = server.count(fallback);
        EXPECT_EQ(check_for_update(*app)["required"], true) << failure.body;
        EXPECT_EQ(server.count(fallback), asked + 1);
        // Lets the background task finish before the next round changes the answers.
        ASSERT_TRUE(staging_done());
    }
    // Here the primary gives no HTTP answer at all, in contrast to the bad answers above.
    use_endpoints({unreachable_url(), server.url(fallback)});
    EXPECT_EQ(check_for_update(*app)["required"], true);
}

TEST_F(CheckTest, AFailedCheckIsLoggedAndAnswersNotRequired) {
    struct Case {
        const char* what;
        std::vector<HttpReply> answers;  // primary, fallback
        std::string warning;             // after "update check failed; continuing on the current version: "
        size_t fallback_asked;
    };
    // The last number of each row tells which failures move on to the fallback. An unsuccessful
    // status, a manifest with invalid fields and a refused redirect do. A body that is not JSON,
    // is cut short, is too large or nests too deep ends the check, and so does a newer release
    // that lacks this platform. When the fallback then fails by status, the first endpoint's
    // specific error is the one logged.
    const Case cases[] = {
        {"every status unsuccessful",
         {HttpReply::with(500), HttpReply::with(404)},
         "Could not fetch a valid release JSON from the remote",
         1},
        {"not JSON at all",
         {HttpReply::with(200, "<html>"), HttpReply::with(404)},
         "the release manifest is not JSON",
         0},
        {"invalid manifest, then unsuccessful",
         {HttpReply::with(200, "{}").json(), HttpReply::with(503)},
         "the release manifest is not valid: missing field `version`",
         1},
        {"newer release without this platform",
         {HttpReply::with(200, R"({"version":"3.0.0","platforms":{"windows-x86_64":{"url":"u","signature":"s"}}})")
              .json(),
          HttpReply::with(404)},
         "the platform `linux-x86_64` was not found in the response `platforms` object",
         0},
        {"body cut short",
         {HttpReply::with(200, R"({"version":"3.0.0","platforms":{}})").cut(10), HttpReply::with(404)},
         "",
         0},
        // A manifest past its bounds is not read, whatever its length header says.
        {"manifest over 1 MiB",
         {HttpReply::with(200, oversized_manifest()).json(), HttpReply::with(404)},
         "the release manifest is larger than 1 MiB",
         0},
        {"manifest over 1 MiB, no length",
         {HttpReply::with(200, oversized_manifest()).json().without_length(), HttpReply::with(404)},
         "the release manifest is larger than 1 MiB",
         0},
        {"10 MB of [",
         {HttpReply::with(200, std::string(10'000'000, '[')).json(), HttpReply::with(404)},
         "the release manifest is larger than 1 MiB",
         0},
        {"nested 65 deep",
         {HttpReply::with(200, nested_manifest(65)).json(), HttpReply::with(404)},
         "the release manifest nests deeper than 64 levels",
         0},
        {"redirect to a file",
         {HttpReply::redirect(302, "file:///etc/hostname"), HttpReply::with(404)},
         "a redirect to a scheme other than http or https was refused",
         1},
    };
    for (const auto& c : cases) {
        server.answer(primary, c.answers[0]);
        server.answer(fallback, c.answers[1]);
        const size_t asked = server.count(fallback);
        LogCapture log;
        EXPECT_EQ(check_for_update(*app).dump(), R"({"channel":"self","ready":null,"required":false})") << c.what;
        const auto lines = log.take(log_target);
        // An assertion that ends the test, because lines[0] is read next. The comparison is by
        // prefix, so the empty warning of the cut body accepts whatever reason follows.
        ASSERT_EQ(lines.size(), 1u) << c.what;
        EXPECT_TRUE(lines[0].starts_with("WARN update check failed; continuing on the current version: " + c.warning))
            << c.what << ": " << lines[0];
        EXPECT_EQ(server.count(fallback), asked + c.fallback_asked) << c.what;
    }
}

TEST_F(CheckTest, BothEndpointsUnreachableStillReportTheStagedUpdate) {
    serve_release(primary, "2.5.0");
    check_for_update(*app);
    ASSERT_TRUE(staging_done());
    use_endpoints({unreachable_url(), unreachable_url()});
    {
        // The block drops the guard before the check below. With the lock still held, the check
        // would answer null for "ready", as it does during a download. Both fields are set because
        // they belong together.
        auto guard = state->lock();
        guard.staged().update = Release{"2.5.0", {}, "", "", "", "passive"};
        guard.staged().bytes = "bytes";
    }
    LogCapture log;
    EXPECT_EQ(check_for_update(*app).dump(), R"({"channel":"self","ready":"2.5.0","required":false})");
    const auto lines = log.take(log_target);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("WARN update check failed; continuing on the current version: ")) << lines[0];
}

TEST_F(CheckTest, AStoreInstallIsRequiredByTheRuleButNeverDownloads) {
    // The path alone makes this a store install; the platform key stays the Linux one. The minimum
    // still decides "required", but neither a file request nor a staged version may follow.
    executable = "C:\\Program Files\\WindowsApps\\Corvane\\corvane.exe";
    serve_release(primary, "2.5.0", {{"minimum_version", "2.5.0"}});
    EXPECT_EQ(check_for_update(*app).dump(), R"({"channel":"microsoft-store","ready":null,"required":true})");
    ASSERT_TRUE(staging_done());
    EXPECT_EQ(server.count("/files/corvane-2.5.0"), 0u);
    EXPECT_FALSE(staged_version());
}

TEST_F(CheckTest, ACheckDuringADownloadDoesNotWaitAndReportsNothingReady) {
    serve_release(primary, "2.5.0");
    check_for_update(*app);
    ASSERT_TRUE(staging_done());
    // 2.5.1 downloads slowly while 2.5.0 is staged.
    const std::string bytes = serve_release(primary, "2.5.1");
    // Has to come after serve_release, whose plain answer for this file it replaces with one that
    // pauses part-way.
    server.answer("/files/corvane-2.5.1", HttpReply::with(200, bytes).pause(1000));
    // The download of 2.5.0 has already sent progress events, so only a rise above this count
    // shows that 2.5.1 is under way.
    const size_t progress_before = events_named("update-progress").size();
    check_for_update(*app);
    ASSERT_TRUE(wait_until([&] { return events_named("update-progress").size() > progress_before; }, patience));
    // The staging task holds the update lock during its transfer. The check does not wait for it
    // and answers null, even though 2.5.0 is still staged.
    EXPECT_EQ(check_for_update(*app)["ready"], nullptr);
    server.release_paused();
    ASSERT_TRUE(staging_done());
    // The finished download has taken the place of 2.5.0, which stayed staged until the new bytes
    // were verified.
    EXPECT_EQ(check_for_update(*app)["ready"], "2.5.1");
}

}  // namespace
}  // namespace corvane::updates::testing
