// The HTTP client against a real server on loopback.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <sstream>

#include "platform/http/http.hpp"
#include "platform/testing/http_server.hpp"
#include "platform/testing/patience.hpp"
#include "platform/testing/processes.hpp"

namespace {

using namespace std::chrono_literals;
using platform::testing::HttpReply;
using platform::testing::LoopbackHttpServer;
namespace http = platform::http;

constexpr std::uint64_t max_body = 1 << 20;
// The limit of a request whose limit the test is not about: one that no
// loaded machine comes near on loopback.
constexpr std::chrono::milliseconds request_limit = platform::testing::patience;

struct Recorder : http::Receiver {
    bool accept = true;
    long status = 0;
    std::optional<std::string> length;
    std::vector<std::string> chunks;
    std::atomic<std::size_t> received{0};  // read by the test while the transfer runs
    bool on_response(long s, const http::Headers& headers) override {
        status = s;
        length = http::header_value(headers, "content-length");
        return accept;
    }
    bool on_chunk(std::string_view chunk) override {
        chunks.emplace_back(chunk);
        received += chunk.size();
        return true;
    }
    std::string body() const {
        std::string all;
        for (const auto& chunk : chunks) all += chunk;
        return all;
    }
};

bool libcurl_mapped() {
    std::ifstream maps("/proc/self/maps");
    std::stringstream text;
    text << maps.rdbuf();
    return text.str().find("/libcurl.so") != std::string::npos;
}

// First in this file: no request may have been made in this process before it.
// Every start of the program would pay for mapping libcurl and its TLS and
// directory libraries otherwise.
TEST(HttpTest, LibcurlIsLoadedByTheFirstRequestNotAtStart) {
    EXPECT_FALSE(libcurl_mapped());
    LoopbackHttpServer server;
    server.answer("/ping", HttpReply::with(204));
    EXPECT_EQ(http::get(server.url("/ping"), {}, request_limit, max_body).status, 204);
    EXPECT_TRUE(libcurl_mapped());
}

TEST(HttpTest, StatusTextsHaveTheStandardPhrase) {
    EXPECT_EQ(http::status_text(404), "404 Not Found");
    EXPECT_EQ(http::status_text(500), "500 Internal Server Error");
    EXPECT_EQ(http::status_text(299), "299 <unknown status code>");
}

TEST(HttpTest, GetKeepsTheAnswerAndSendsAccept) {
    LoopbackHttpServer server;
    server.answer("/release.json", HttpReply::with(200, "{\"a\":1}"));
    server.answer("/empty", HttpReply::with(204));
    const http::Options options{.accept = "application/json", .user_agent = "probe/1"};

    const auto answer = http::get(server.url("/release.json"), options, request_limit, max_body);
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, "{\"a\":1}");
    EXPECT_FALSE(answer.error);
    EXPECT_EQ(server.requests().at(0).accept, "application/json");
    EXPECT_EQ(http::get(server.url("/empty"), options, request_limit, max_body).status, 204);
    EXPECT_EQ(http::get(server.url("/missing"), options, request_limit, max_body).status, 404);
}

TEST(HttpTest, GetReportsUnreachableAndTimedOut) {
    int closed_port = 0;
    {
        LoopbackHttpServer gone;
        closed_port = gone.port();
    }
    const auto refused =
        http::get("http://127.0.0.1:" + std::to_string(closed_port) + "/", {}, request_limit, max_body);
    EXPECT_EQ(refused.status, 0);
    ASSERT_TRUE(refused.error);
    EXPECT_FALSE(refused.timed_out);

    LoopbackHttpServer server;
    server.answer("/slow", HttpReply::with(200, "0123456789").pause(2));
    // The body never finishes, so the limit fires whatever it is and however
    // far the request got by then (which is the machine's, not the client's).
    const auto slow = http::get(server.url("/slow"), {}, 1s, max_body);
    EXPECT_TRUE(slow.timed_out);
    EXPECT_TRUE(slow.error);
}

// A failure that comes after the status keeps it: the caller tells a body that
// broke off after a success from a request that never got an answer.
TEST(HttpTest, GetKeepsTheStatusOfABodyThatBreaksOff) {
    LoopbackHttpServer server;
    server.answer("/cut", HttpReply::with(200, std::string(10'000, 'x')).cut(4'000));
    const auto cut = http::get(server.url("/cut"), {}, request_limit, max_body);
    EXPECT_EQ(cut.status, 200);
    EXPECT_TRUE(cut.error);
    EXPECT_FALSE(cut.timed_out);
}

TEST(HttpTest, StreamHandsOverTheBodyInOrder) {
    LoopbackHttpServer server;
    std::string big(300'000, '\0');
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
    server.answer("/file", HttpReply::with(200, big));
    Recorder recorder;
    const auto result = http::stream(server.url("/file"), {}, request_limit, recorder);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(recorder.status, 200);
    EXPECT_EQ(recorder.length, "300000");
    EXPECT_EQ(recorder.body(), big);
    EXPECT_GT(recorder.chunks.size(), 1u);
}

TEST(HttpTest, StreamStopsWhenTheReceiverSaysSo) {
    LoopbackHttpServer server;
    server.answer("/gone", HttpReply::with(404, "nothing here"));
    Recorder recorder;
    recorder.accept = false;
    const auto result = http::stream(server.url("/gone"), {}, request_limit, recorder);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), http::stopped_text);
    EXPECT_EQ(recorder.status, 404);
    EXPECT_TRUE(recorder.chunks.empty());
}

TEST(HttpTest, StreamFailsOnACutOrStalledTransfer) {
    LoopbackHttpServer server;
    server.answer("/cut", HttpReply::with(200, std::string(10'000, 'x')).cut(4'000));
    server.answer("/stall", HttpReply::with(200, std::string(10'000, 'x')).pause(1'000));
    Recorder cut;
    EXPECT_FALSE(http::stream(server.url("/cut"), {}, request_limit, cut));
    EXPECT_EQ(cut.body().size(), 4'000u);

    // The stall is timed on a manual clock, moved past the limit only once the
    // bytes before the pause are in: however slowly they come, they count.
    Recorder stalled;
    platform::async::ManualClock clock;
    // The limit also bounds the connection attempt, in real time: one no
    // loaded machine comes near.
    constexpr auto idle_limit = platform::testing::patience;
    auto transfer = std::async(std::launch::async,
                               [&] { return http::stream(server.url("/stall"), {}, idle_limit, stalled, clock); });
    const bool first_part_in = platform::testing::wait_until([&] { return stalled.received == 1'000; }, idle_limit);
    clock.advance(idle_limit);
    ASSERT_TRUE(first_part_in);
    const bool ended = transfer.wait_for(platform::testing::patience) == std::future_status::ready;
    if (!ended) server.release_paused();  // so a transfer that never stalls ends, and the test fails
    ASSERT_TRUE(ended) << "a stalled transfer ends once its limit passes";
    const auto result = transfer.get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "the transfer made no progress for 30 seconds");
    EXPECT_EQ(http::stalled_text(1s), "the transfer made no progress for 1 second");
    EXPECT_EQ(stalled.body().size(), 1'000u);
}

TEST(HttpTest, GetGivesUpOnABodyPastItsBound) {
    LoopbackHttpServer server;
    const std::string body(1000, 'x');
    server.answer("/announced", HttpReply::with(200, body));
    server.answer("/counted", HttpReply::with(200, body).without_length());
    for (const char* path : {"/announced", "/counted"}) {
        const auto fits = http::get(server.url(path), {}, request_limit, 1000);
        EXPECT_FALSE(fits.error) << path << ": " << *fits.error;
        EXPECT_EQ(fits.body, body) << path;

        const auto over = http::get(server.url(path), {}, request_limit, 999);
        EXPECT_TRUE(over.too_large) << path;
        EXPECT_EQ(over.error, "the response body is larger than 999 bytes") << path;
        EXPECT_EQ(over.status, 200) << path;
        EXPECT_LE(over.body.size(), 999u) << path;
    }
}

TEST(HttpTest, RedirectsFollowOnlyTheRule) {
    const struct {
        const char* from;
        const char* to;
        int hop;
        const char* refusal;  // nullptr: followed
    } cases[] = {
        {"http://a.example/x", "http://b.example/y", 1, nullptr},
        {"http://a.example/x", "https://a.example/x", 1, nullptr},
        {"https://a.example/x", "https://b.example/y", 5, nullptr},
        {"https://a.example/x", "http://a.example/x", 1, "a redirect from https to plain http was refused"},
        {"HTTPS://a.example/x", "Http://a.example/x", 1, "a redirect from https to plain http was refused"},
        {"http://a.example/x", "file:///etc/passwd", 1, "a redirect to a scheme other than http or https was refused"},
        {"https://a.example/x", "ftp://a.example/x", 1, "a redirect to a scheme other than http or https was refused"},
        {"http://a.example/x", "data:text/plain,x", 1, "a redirect to a scheme other than http or https was refused"},
        {"http://a.example/x", "//a.example/x", 1, "a redirect to a scheme other than http or https was refused"},
        {"http://a.example/x", "http://b.example/y", 6, "too many redirects (more than 5)"},
    };
    for (const auto& c : cases) {
        const auto allowed = http::check_redirect(c.from, c.to, c.hop);
        if (!c.refusal) {
            EXPECT_TRUE(allowed) << c.from << " -> " << c.to << ": " << allowed.error();
        } else {
            ASSERT_FALSE(allowed) << c.from << " -> " << c.to;
            EXPECT_EQ(allowed.error(), c.refusal) << c.from << " -> " << c.to;
        }
    }
}

// Both kinds of request meet the same redirects on a real server.
TEST(HttpTest, BothRequestsFollowAllowedRedirectsAndStopAtRefusedOnes) {
    LoopbackHttpServer server;
    const std::string body = "the file";
    server.answer("/file", HttpReply::with(200, body));
    // A chain of `hops` redirects ending at /file, of every redirect status.
    const int statuses[] = {301, 302, 303, 307, 308, 302};
    for (int hops = 1; hops <= 6; ++hops) {
        for (int i = 0; i < hops; ++i) {
            const std::string next =
                i + 1 == hops ? "/file" : "/chain" + std::to_string(hops) + "-" + std::to_string(i + 1);
            // Relative and absolute locations in turn.
            server.answer("/chain" + std::to_string(hops) + "-" + std::to_string(i),
                          HttpReply::redirect(statuses[i], i % 2 ? server.url(next) : next));
        }
    }
    server.answer("/to-file", HttpReply::redirect(302, "file:///etc/hostname"));
    server.answer("/to-ftp", HttpReply::redirect(307, "ftp://127.0.0.1/file"));

    const struct {
        std::string path;
        const char* refusal;  // nullptr: the file arrives
    } cases[] = {
        {"/chain1-0", nullptr},
        {"/chain2-0", nullptr},
        {"/chain5-0", nullptr},
        {"/chain6-0", "too many redirects (more than 5)"},
        {"/to-file", "a redirect to a scheme other than http or https was refused"},
        {"/to-ftp", "a redirect to a scheme other than http or https was refused"},
    };
    for (const auto& c : cases) {
        const auto answer = http::get(server.url(c.path), {}, request_limit, max_body);
        Recorder recorder;
        const auto streamed = http::stream(server.url(c.path), {}, request_limit, recorder);
        if (!c.refusal) {
            EXPECT_FALSE(answer.error) << c.path << ": " << *answer.error;
            EXPECT_EQ(answer.status, 200) << c.path;
            EXPECT_EQ(answer.body, body) << c.path;
            EXPECT_TRUE(streamed) << c.path << ": " << streamed.error();
            EXPECT_EQ(recorder.status, 200) << c.path;
            EXPECT_EQ(recorder.body(), body) << c.path;
        } else {
            EXPECT_EQ(answer.error, c.refusal) << c.path;
            EXPECT_NE(answer.status, 200) << c.path;
            ASSERT_FALSE(streamed) << c.path;
            EXPECT_EQ(streamed.error(), c.refusal) << c.path;
            EXPECT_EQ(recorder.status, 0) << c.path;  // nothing reached the receiver
            EXPECT_TRUE(recorder.chunks.empty()) << c.path;
        }
    }
    EXPECT_EQ(server.count("/file"), 6u);  // three followed chains, each asked twice
}

}  // namespace
