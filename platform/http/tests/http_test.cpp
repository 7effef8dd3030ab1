// The HTTP client against a real server on loopback.
#include <gtest/gtest.h>

#include <chrono>

#include "platform/http.hpp"
#include "platform/testing/http_server.hpp"

namespace {

using namespace std::chrono_literals;
using platform::testing::HttpReply;
using platform::testing::LoopbackHttpServer;
namespace http = platform::http;

struct Recorder : http::Receiver {
    bool accept = true;
    long status = 0;
    std::optional<std::string> length;
    std::vector<std::string> chunks;
    bool on_response(long s, const http::Headers& headers) override {
        status = s;
        length = http::header_value(headers, "content-length");
        return accept;
    }
    void on_chunk(std::string_view chunk) override { chunks.emplace_back(chunk); }
    std::string body() const {
        std::string all;
        for (const auto& chunk : chunks) all += chunk;
        return all;
    }
};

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

    const auto answer = http::get(server.url("/release.json"), options, 5s);
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, "{\"a\":1}");
    EXPECT_FALSE(answer.error);
    EXPECT_EQ(server.requests().at(0).accept, "application/json");
    EXPECT_EQ(http::get(server.url("/empty"), options, 5s).status, 204);
    EXPECT_EQ(http::get(server.url("/missing"), options, 5s).status, 404);
}

TEST(HttpTest, GetReportsUnreachableAndTimedOut) {
    int closed_port = 0;
    {
        LoopbackHttpServer gone;
        closed_port = gone.port();
    }
    const auto refused = http::get("http://127.0.0.1:" + std::to_string(closed_port) + "/", {}, 5s);
    EXPECT_EQ(refused.status, 0);
    ASSERT_TRUE(refused.error);
    EXPECT_FALSE(refused.timed_out);

    LoopbackHttpServer server;
    server.answer("/slow", HttpReply::with(200, "0123456789").pause(2));
    const auto slow = http::get(server.url("/slow"), {}, 300ms);
    EXPECT_TRUE(slow.timed_out);
    EXPECT_EQ(slow.status, 200);  // the status came, the body did not finish
}

TEST(HttpTest, StreamHandsOverTheBodyInOrder) {
    LoopbackHttpServer server;
    std::string big(300'000, '\0');
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
    server.answer("/file", HttpReply::with(200, big));
    Recorder recorder;
    const auto result = http::stream(server.url("/file"), {}, 5s, recorder);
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
    const auto result = http::stream(server.url("/gone"), {}, 5s, recorder);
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
    EXPECT_FALSE(http::stream(server.url("/cut"), {}, 5s, cut));
    EXPECT_EQ(cut.body().size(), 4'000u);

    Recorder stalled;
    const auto started = std::chrono::steady_clock::now();
    const auto result = http::stream(server.url("/stall"), {}, 1s, stalled);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "the transfer made no progress for 1 second");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 4s);
    EXPECT_EQ(stalled.body().size(), 1'000u);
}

}  // namespace
