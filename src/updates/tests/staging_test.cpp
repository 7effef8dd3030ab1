// Background staging: progress events, the signature check, the update lock.
#include "updates/staging.hpp"

#include "updates/tests/testing.hpp"

namespace corvane::updates::testing {
namespace {

// Checks the length parser by itself, then runs stage_update on releases built by hand and reads
// the outcome from the recorded events, the log and the staged pair. release_of publishes a
// program file on the loopback server and returns the matching signed Release, so most tests need
// no release JSON. stage_update has finished when it returns, so results are read at once; the
// test with two checks goes through background tasks and waits for them. A version that is already
// staged is not fetched again, which is why loops over one version call start for each pass.
TEST(ContentLengthTest, OnlyAPlainUnsignedDecimalCounts) {
    // The limits are exact: 18446744073709551615 fits in 64 bits and one more is refused rather
    // than wrapped. A leading plus or leading zeros are accepted, but a plus needs a digit after
    // it, and trailing white space is not trimmed.
    const std::pair<std::string, std::optional<std::uint64_t>> cases[] = {
        {"960", 960},
        {"0", 0},
        {"+960", 960},
        {"000123", 123},
        {"18446744073709551615", UINT64_MAX},
        {"18446744073709551616", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"-1", std::nullopt},
        {"12a", std::nullopt},
        {"1 2", std::nullopt},
        {"1.5", std::nullopt},
        {"0x10", std::nullopt},
        {"12\t", std::nullopt},
        {"\xC2\xB2", std::nullopt},
    };
    for (const auto& [value, expected] : cases) EXPECT_EQ(parse_content_length(value), expected) << "'" << value << "'";
}

class StagingTest : public UpdatesTest {
protected:
    // A release of `version` whose program file is served as `reply` (its body
    // replaced by the signed bytes unless the reply carries a body of its own).
    Release release_of(const std::string& version, HttpReply reply, MinisignKey* signer = nullptr,
                       const std::string& signed_bytes = {}) {
        // What is signed and what is served can differ, which is how a tampered or cut file gets a
        // signature made for the intact one.
        const std::string bytes = signed_bytes.empty() ? program_bytes(version) : signed_bytes;
        if (reply.body.empty()) reply.body = bytes;
        const std::string path = "/files/corvane-" + version;
        // The path depends on the version alone, so a second release of the same version replaces
        // the earlier reply.
        server.answer(path, reply);
        return Release{version,
                       platform::Json::object(),
                       server.url(path),
                       sign_release(bytes, version, signer),
                       key().public_key(),
                       "passive"};
    }

    // The bytes the latest progress event after the first `events_before` events counts.
    std::uint64_t received_since(size_t events_before) const {
        const auto events = backend->events();
        // Stays 0 until a progress event has come in. Each event carries a running total, so the
        // latest value replaces the former instead of being added to it.
        std::uint64_t received = 0;
        for (size_t i = events_before; i < events.size(); ++i) {
            if (events[i].first == "update-progress") received = events[i].second["received"].get<std::uint64_t>();
        }
        return received;
    }

    // Keeps the order of sending, which the checks for rising counts rely on.
    std::vector<platform::Json> progress() const {
        std::vector<platform::Json> all;
        for (const auto& [event, payload] : backend->events()) {
            if (event == "update-progress") all.push_back(payload);
        }
        return all;
    }
};

TEST_F(StagingTest, ProgressCountsEveryChunkUpToTheWholeSize) {
    for (const bool with_length : {true, false}) {
        // Without a new state the second pass would find 2.5.0 staged already and send no events.
        start(make_platform());
        HttpReply reply = HttpReply::with(200);
        if (!with_length) reply.without_length();
        LogCapture log;
        stage_update(*app, release_of("2.5.0", reply));
        const auto events = progress();
        // The program is 200016 bytes, a 16-byte first line and 200000 more, and has to arrive in
        // more than one chunk for the counts to show anything.
        ASSERT_GT(events.size(), 1u);
        const std::uint64_t size = program_bytes("2.5.0").size();
        // Starting at 0 with a strict comparison also rules out an event that reports nothing
        // received.
        std::uint64_t previous = 0;
        for (const auto& event : events) {
            // Compares the text itself because the order of the keys counts here: "received" comes
            // first.
            EXPECT_EQ(event.dump().find("{\"received\":"), 0u) << event.dump();
            EXPECT_GT(event["received"].get<std::uint64_t>(), previous);
            previous = event["received"].get<std::uint64_t>();
            // Without an announced length the total is null, not zero and not a guess.
            EXPECT_EQ(event["total"], with_length ? platform::Json(size) : platform::Json(nullptr));
        }
        EXPECT_EQ(previous, size);
        // The ready event is the last one, after all progress.
        EXPECT_EQ(backend->event_texts().back(), "update-ready \"2.5.0\"");
        EXPECT_EQ(staged_version(), "2.5.0");
        EXPECT_TRUE(log.take(log_target).empty());
    }
}

TEST_F(StagingTest, BothSignatureFormsAreAccepted) {
    const std::string bytes = program_bytes("2.5.0");
    Release release = release_of("2.5.0", HttpReply::with(200));
    // Only the signature is exchanged; the served bytes stay the ones it was made over.
    release.signature = sign_release(bytes, "2.5.0", nullptr, MinisignKey::Form::legacy);
    // Returns the release together with its bytes and leaves the staging to its caller, so the
    // result is read here and not from the state.
    const auto downloaded = download_update(*app, release);
    ASSERT_TRUE(downloaded) << downloaded.error();
    EXPECT_EQ(downloaded->second, bytes);
}

TEST_F(StagingTest, AFailedDownloadStagesNothingAndKeepsTheEarlierPair) {
    // The pair that each failure below must leave in place. The cases use 2.5.1, because 2.5.0
    // would be skipped as already staged.
    stage_update(*app, release_of("2.5.0", HttpReply::with(200)));
    ASSERT_EQ(staged_version(), "2.5.0");
    const std::string bytes = program_bytes("2.5.1");
    std::string tampered = bytes;
    // One flipped bit leaves the length as it was, so the signature alone can catch it.
    tampered[tampered.size() / 2] ^= 0x01;
    struct Case {
        const char* what;
        HttpReply reply;
        MinisignKey* signer;
        std::string error;  // after the WARN's fixed start; empty: any transport error
        // An error status is refused before its body counts as progress, while a bad signature
        // shows only after the whole body has come in.
        bool progress_sent;
        bool stalls = false;  // the reply pauses half-way and is never released
    };
    const Case cases[] = {
        {"404", HttpReply::with(404, "missing"), nullptr, "`Download request failed with status: 404 Not Found`",
         false},
        {"599", HttpReply::with(599), nullptr, "`Download request failed with status: 599 <unknown status code>`",
         false},
        {"another key", HttpReply::with(200), &other_key(),
         "The signature was created with a different key than the one provided", true},
        {"tampered bytes", HttpReply::with(200, tampered), nullptr, "The signature verification failed", true},
        {"truncated body", HttpReply::with(200, bytes).cut(bytes.size() / 2), nullptr, "", true},
        // Far more than memory holds: a transfer that falls short, not the program's end.
        {"length beyond memory", HttpReply::with(200, bytes).length("999999999999999999"), nullptr, "", true},
        {"stalled transfer", HttpReply::with(200, bytes).pause(bytes.size() / 2), nullptr,
         "the transfer made no progress for 60 seconds", true, true},
    };
    for (const auto& c : cases) {
        // The backend is shared by all cases, so each one looks only at the events after this
        // mark.
        const size_t events_before = backend->events().size();
        LogCapture log;
        // A stall is timed on the fixture's clock, moved past the limit once
        // the half before the pause is in. Should the transfer not end then,
        // the rest is sent, so the test fails rather than hangs.
        std::promise<void> staged;
        std::thread stall_timer;
        if (c.stalls) {
            // stage_update blocks this thread during the stall, so a second one has to move the
            // clock. The future tells it when the staging has ended.
            stall_timer = std::thread([&, ended = staged.get_future()] {
                // The clock must not move before the first half is in: data arriving afterwards
                // would count as new progress, and nothing would move the clock again.
                wait_until([&] { return received_since(events_before) == bytes.size() / 2; }, patience);
                clock->advance(state->platform().idle_limit);
                // The future becomes ready when stage_update has returned; only if that takes too
                // long is the rest of the reply sent.
                if (ended.wait_for(patience) != std::future_status::ready) server.release_paused();
            });
        }
        // The signature is always made over the intact bytes, whatever the reply serves.
        stage_update(*app, release_of("2.5.1", c.reply, c.signer, bytes));
        // Set before the join, as the timer would otherwise wait out its whole patience and then
        // release the reply.
        staged.set_value();
        // The timer uses locals of this iteration by reference, so it has to end before they do.
        if (stall_timer.joinable()) stall_timer.join();
        const auto lines = log.take(log_target);
        ASSERT_EQ(lines.size(), 1u) << c.what;
        const std::string start = "WARN staging the update failed; will retry on the next check: ";
        EXPECT_TRUE(lines[0].starts_with(start)) << lines[0];
        if (!c.error.empty()) {
            EXPECT_EQ(lines[0].substr(start.size()), c.error) << c.what;
        }
        const auto events = backend->event_texts();
        EXPECT_EQ(events.size() > events_before, c.progress_sent) << c.what;
        // A failed staging may have reported progress but must never announce a ready update.
        for (size_t i = events_before; i < events.size(); ++i) EXPECT_TRUE(events[i].starts_with("update-progress"));
        EXPECT_EQ(staged_version(), "2.5.0") << c.what;
        // The lock was let go before the line was written.
        EXPECT_TRUE(state->try_lock()) << c.what;
    }
    // The stalled reply is still paused on the server, so it is let go before the test ends.
    server.release_paused();
}

TEST_F(StagingTest, OnlyASignatureMadeForThisVersionAndPlatformStages) {
    const std::string bytes = program_bytes("2.5.0");
    const struct {
        std::string comment;  // the trusted comment signed with the bytes
        bool staged;
    } cases[] = {
        {"corvane 2.5.0 linux-x86_64", true},
        {"corvane 2.4.0 linux-x86_64", false},  // an older build relabelled as 2.5.0
        {"corvane 2.5.0 windows-x86_64", false},
        {"corvane 2.5.0 linux-aarch64", false},
        {"corvane 2.5.0", false},
        {"corvane 2.5.0 linux-x86_64 ", false},
        {"corvane 2.5.0 linux-x86_64 2.4.0", false},
        {"tallowin 2.5.0 linux-x86_64", false},
        {"corvane v2.5.0 linux-x86_64", false},
        {"", false},  // minisign's own: a time stamp and a file name
    };
    for (const auto& c : cases) {
        // The first case stages 2.5.0; with the same state the later cases would be skipped as
        // already staged and prove nothing.
        start(make_platform());
        Release release = release_of("2.5.0", HttpReply::with(200));
        // Right key and right bytes with another comment, so a refusal can come only from the
        // comment. It has to match exactly: even one trailing space is refused.
        release.signature = key().sign(bytes, MinisignKey::Form::prehashed, c.comment);
        LogCapture log;
        stage_update(*app, release);
        EXPECT_EQ(staged_version().has_value(), c.staged) << c.comment;
        // A refused release sends no ready event, even though its bytes had all arrived.
        EXPECT_EQ(events_named("update-ready").size(), c.staged ? 1u : 0u) << c.comment;
        const auto lines = log.take(log_target);
        if (c.staged) {
            EXPECT_TRUE(lines.empty()) << c.comment;
        } else {
            EXPECT_EQ(lines, std::vector<std::string>{"WARN staging the update failed; will retry on the next check: "
                                                      "the signed release is for another version or platform"})
                << c.comment;
        }
    }
}

TEST_F(StagingTest, ADownloadStopsAsSoonAsItPassesItsBound) {
    // Above the 200016 bytes of a normal program file, so it is the oversized replies that run
    // into it.
    constexpr std::uint64_t bound = 300'000;
    // Far more than the bound: the rest is never read.
    const std::string endless(20'000'000, 'x');
    // Both limits are covered. In the last case the announced 1000 bytes lie far below the bound,
    // so the announced length is what stops the transfer.
    const struct {
        const char* what;
        HttpReply reply;
        std::string error;
    } cases[] = {
        {"no length", HttpReply::with(200, endless).without_length(), "the download is larger than 300000 bytes"},
        {"a length over the bound", HttpReply::with(200, endless), "the download is larger than 300000 bytes"},
        {"a length beyond all reason", HttpReply::with(200, endless).length("999999999999"),
         "the download is larger than 300000 bytes"},
        {"a body past its announced length", HttpReply::with(200, endless).length("1000").in_chunks(),
         "the download is longer than its announced 1000 bytes"},
    };
    for (const auto& c : cases) {
        UpdatePlatform bounded = make_platform();
        // Set before start, which moves the platform into the state; a later change to this copy
        // would have no effect.
        bounded.max_download_bytes = bound;
        start(std::move(bounded));
        LogCapture log;
        // The long body stays in place because release_of fills in only an empty one. The download
        // fails before its signature could matter.
        stage_update(*app, release_of("2.5.0", c.reply));
        EXPECT_EQ(log.take(log_target),
                  std::vector<std::string>{"WARN staging the update failed; will retry on the next check: " + c.error})
            << c.what;
        const auto events = progress();
        // The bound holds for what is reported as well. There may be no event at all when the
        // download is refused before a chunk counts.
        EXPECT_LE(events.empty() ? 0 : events.back()["received"].get<std::uint64_t>(), bound) << c.what;
        EXPECT_FALSE(staged_version()) << c.what;
    }
    // A release of exactly the bound stages.
    UpdatePlatform bounded = make_platform();
    // With a bound of 200016 for a file of 200016 bytes, only a check for strictly more lets it
    // through.
    bounded.max_download_bytes = program_bytes("2.5.0").size();
    for (const bool with_length : {true, false}) {
        // Passes a copy, since the same platform serves both passes.
        start(bounded);
        HttpReply reply = HttpReply::with(200);
        if (!with_length) reply.without_length();
        stage_update(*app, release_of("2.5.0", reply));
        EXPECT_EQ(staged_version(), "2.5.0") << with_length;
    }
}

TEST_F(StagingTest, TheSameVersionStagedMeansNoWork) {
    stage_update(*app, release_of("2.5.0", HttpReply::with(200)));
    const size_t events = backend->events().size();
    const size_t downloads = server.count("/files/corvane-2.5.0");
    LogCapture log;
    // The reply is there and would succeed, so unchanged counts show that nothing was fetched.
    stage_update(*app, release_of("2.5.0", HttpReply::with(200)));
    EXPECT_EQ(backend->events().size(), events);
    EXPECT_EQ(server.count("/files/corvane-2.5.0"), downloads);
    EXPECT_TRUE(log.take(log_target).empty());
}

TEST_F(StagingTest, ANewerReleaseReplacesTheStagedOne) {
    stage_update(*app, release_of("2.5.0", HttpReply::with(200)));
    stage_update(*app, release_of("2.5.1", HttpReply::with(200)));
    // Payloads are compared as JSON text, hence the quotes inside the strings.
    EXPECT_EQ(events_named("update-ready"), (std::vector<std::string>{"\"2.5.0\"", "\"2.5.1\""}));
    // Version and bytes are read under one guard, so they are sure to belong to the same pair.
    auto guard = state->lock();
    EXPECT_EQ(guard.staged().update->version, "2.5.1");
    EXPECT_EQ(guard.staged().bytes, program_bytes("2.5.1"));
}

TEST_F(StagingTest, TwoChecksForOneReleaseDownloadItOnce) {
    serve_release(primary, "2.5.0");
    const std::string bytes = program_bytes("2.5.0");
    // The pause keeps the first staging in its download, with the lock held, while the second
    // check runs.
    server.answer("/files/corvane-2.5.0", HttpReply::with(200, bytes).pause(1000));
    check_for_update(*app);
    // Makes sure that the first staging has the lock before the second check starts another.
    ASSERT_TRUE(server.wait_for_request("/files/corvane-2.5.0"));
    check_for_update(*app);
    // The second staging waits for the lock behind the first.
    ASSERT_TRUE(wait_until([&] { return state->lock_queue_length() == 2; }, patience));
    // The first staging completes and frees the lock; the second then finds 2.5.0 staged and ends
    // without a request.
    server.release_paused();
    ASSERT_TRUE(staging_done());
    EXPECT_EQ(server.count("/files/corvane-2.5.0"), 1u);
    EXPECT_EQ(events_named("update-ready"), std::vector<std::string>{"\"2.5.0\""});
}

TEST_F(StagingTest, EventsThatCannotBeDeliveredChangeNothing) {
    // From here on each emit fails, for progress and ready events alike, yet the pair must still
    // be staged.
    backend->fail_emits("no web view");
    stage_update(*app, release_of("2.5.0", HttpReply::with(200)));
    EXPECT_EQ(staged_version(), "2.5.0");
}

}  // namespace
}  // namespace corvane::updates::testing
