#pragma once
// HTTP GET over libcurl for the update plumbing: a bounded request that keeps
// the whole answer, and a streamed download that hands over the body chunk by
// chunk and ends only when the transfer stalls. Only http and https addresses
// are asked; redirects are followed by `check_redirect`'s rule.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/async/clock.hpp"
#include "platform/core/result.hpp"

namespace platform::http {

using Headers = std::vector<std::pair<std::string, std::string>>;  // names as received, values trimmed

// The first value of header `name` (compared without regard to letter case).
std::optional<std::string> header_value(const Headers& headers, std::string_view name);

// "404 Not Found"; a code without a standard reason phrase gives
// "<code> <unknown status code>".
std::string status_text(long status);

struct Options {
    std::string accept;      // the Accept header
    std::string user_agent;  // the User-Agent header
};

// The most redirects one request follows.
inline constexpr int max_redirects = 5;

// Whether hop number `hop` (1 for the first redirect) from `from` to `to` may
// be followed: only to http or https, never from https down to plain http, and
// at most `max_redirects` of them. Fails with the reason.
Result<void> check_redirect(std::string_view from, std::string_view to, int hop);

// The outcome of a bounded request. `status` is 0 when no response status
// arrived; `error` holds a transport failure (which may come after the status)
// or a refused redirect (with the redirect's status).
struct Answer {
    long status = 0;
    std::string body;
    std::optional<std::string> error;
    bool timed_out = false;
    bool too_large = false;  // the body (or its announced length) passed `max_body`
};

// A GET that may take at most `limit` from connecting to the end of the body,
// redirects included, and whose body may hold at most `max_body` bytes: a
// longer one is given up as soon as that shows (its announced length, or the
// bytes received).
Answer get(const std::string& url, const Options& options, std::chrono::milliseconds limit, std::uint64_t max_body);

// Receives a streamed download.
class Receiver {
public:
    virtual ~Receiver() = default;
    // The final response's status and headers, once, before any chunk. Return
    // false to stop the transfer (its body is then not read).
    virtual bool on_response(long status, const Headers& headers) = 0;
    // Each chunk of the body in the order received. Return false to stop the
    // transfer there.
    virtual bool on_chunk(std::string_view chunk) = 0;
};

// A GET without an overall time limit; a transfer (or a connection attempt)
// that makes no progress for `idle_limit` ends as a failure. Fails with the
// transport's error text, or with `stopped_text` when the receiver stopped it.
// The time without progress is read on `clock` (a test's manual clock makes a
// transfer stall only when the test moves it); the connection attempt's limit
// is always in real time.
Result<void> stream(const std::string& url, const Options& options, std::chrono::milliseconds idle_limit,
                    Receiver& receiver, const async::Clock& clock = *async::steady_clock());

// The text `stream` fails with when the transfer stood still for `idle_limit`,
// e.g. "the transfer made no progress for 60 seconds".
std::string stalled_text(std::chrono::milliseconds idle_limit);

// The text `stream` fails with when the receiver stopped the transfer.
inline constexpr const char* stopped_text = "the transfer was stopped by its receiver";

}  // namespace platform::http
