// The HTTP client over libcurl.

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <memory>
#include <optional>

#include "curl_library.hpp"
#include "platform/http/http.hpp"

namespace platform::http {
namespace {

// libcurl, once a request has made sure it is loaded (missing_library).
const CurlLibrary& curl() {
    std::string unused;
    return *curl_library(unused);
}

// Why no request can be made, or nothing when libcurl is there.
std::optional<std::string> missing_library() {
    std::string error;
    if (curl_library(error)) return std::nullopt;
    return error;
}

struct EasyDeleter {
    void operator()(CURL* handle) const { curl().easy_cleanup(handle); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl().slist_free_all(list); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;
using List = std::unique_ptr<curl_slist, ListDeleter>;

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n')) {
        text.remove_suffix(1);
    }
    return text;
}

bool same_name(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Everything one transfer needs to live as long as the handle.
struct Transfer {
    Easy easy{curl().easy_init()};
    List headers;
    char error[CURL_ERROR_SIZE] = {};
    Headers response_headers;  // of the latest response (redirects start them over)
};

// Collects the headers of each response; a status line starts a new set.
size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        transfer.response_headers.clear();
    } else if (const size_t colon = line.find(':'); colon != std::string_view::npos) {
        transfer.response_headers.emplace_back(std::string(line.substr(0, colon)),
                                               std::string(trimmed(line.substr(colon + 1))));
    }
    return size * count;
}

void prepare(Transfer& transfer, const std::string& url, const Options& options) {
    CURL* easy = transfer.easy.get();
    curl().easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl().easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    // Redirects are followed here, hop by hop, so each one meets check_redirect.
    curl().easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl().easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl().easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer.error);
    curl().easy_setopt(easy, CURLOPT_BUFFERSIZE, 64L * 1024);
    if (!options.user_agent.empty()) curl().easy_setopt(easy, CURLOPT_USERAGENT, options.user_agent.c_str());
    if (!options.accept.empty()) {
        transfer.headers.reset(curl().slist_append(nullptr, ("Accept: " + options.accept).c_str()));
        curl().easy_setopt(easy, CURLOPT_HTTPHEADER, transfer.headers.get());
    }
    curl().easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
    curl().easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
}

std::string error_text(const Transfer& transfer, CURLcode code) {
    const std::string detail = transfer.error;
    return detail.empty() ? curl().easy_strerror(code) : std::string(curl().easy_strerror(code)) + ": " + detail;
}

long status_of(const Transfer& transfer) {
    long status = 0;
    curl().easy_getinfo(transfer.easy.get(), CURLINFO_RESPONSE_CODE, &status);
    return status;
}

// Whether the latest response sends the client elsewhere (its body is then not the answer).
bool is_redirect(const Transfer& transfer) {
    const long status = status_of(transfer);
    const bool redirect_status = status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
    return redirect_status && header_value(transfer.response_headers, "Location");
}

// The absolute address a redirect response points to; nothing for any other
// response, or for a Location that does not read as an address.
std::optional<std::string> redirect_target(const Transfer& transfer) {
    if (!is_redirect(transfer)) return std::nullopt;
    const char* target = nullptr;
    curl().easy_getinfo(transfer.easy.get(), CURLINFO_REDIRECT_URL, &target);
    if (!target) return std::nullopt;
    return std::string(target);
}

// The lower-cased scheme of an address; empty when it has none.
std::string scheme_of(std::string_view url) {
    const size_t colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0) return {};
    std::string scheme;
    for (const char c : url.substr(0, colon)) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return {};
        scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return scheme;
}

// Keeps a bounded body; past `max_body` bytes it stops the transfer.
struct BodySink {
    std::string& body;
    std::uint64_t max_body;
    bool too_large = false;
};

size_t append_body(char* data, size_t size, size_t count, void* user) {
    auto& sink = *static_cast<BodySink*>(user);
    const size_t length = size * count;
    if (length > sink.max_body - std::min<std::uint64_t>(sink.body.size(), sink.max_body)) {
        sink.too_large = true;
        return CURL_WRITEFUNC_ERROR;
    }
    sink.body.append(data, length);
    return length;
}

// A streamed download: the response goes to the receiver before the first chunk.
struct Streaming {
    Transfer& transfer;
    Receiver& receiver;
    std::chrono::milliseconds idle_limit;
    const async::Clock& clock;
    bool answered = false;
    bool stopped = false;
    bool stalled = false;
    // When the attempt started or its latest bytes arrived: stamped before
    // the receiver sees them, so whoever saw a chunk knows the time runs from there.
    async::Clock::time_point last_progress = clock.now();

    bool announce() {
        if (!answered) {
            answered = true;
            stopped = !receiver.on_response(status_of(transfer), transfer.response_headers);
        }
        return !stopped;
    }
};

size_t pass_chunk(char* data, size_t size, size_t count, void* user) {
    auto& streaming = *static_cast<Streaming*>(user);
    streaming.last_progress = streaming.clock.now();
    // The body of a redirect is not the download.
    if (is_redirect(streaming.transfer)) return size * count;
    if (!streaming.announce()) return CURL_WRITEFUNC_ERROR;
    if (!streaming.receiver.on_chunk(std::string_view(data, size * count))) {
        streaming.stopped = true;
        return CURL_WRITEFUNC_ERROR;
    }
    return size * count;
}

// Called by the transport at least about once a second: ends a transfer that
// has brought no bytes for the idle limit.
int watch_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& streaming = *static_cast<Streaming*>(user);
    if (streaming.clock.now() - streaming.last_progress < streaming.idle_limit) return 0;
    streaming.stalled = true;
    return 1;
}

}  // namespace

std::optional<std::string> header_value(const Headers& headers, std::string_view name) {
    for (const auto& [key, value] : headers) {
        if (same_name(key, name)) return value;
    }
    return std::nullopt;
}

Result<void> check_redirect(std::string_view from, std::string_view to, int hop) {
    if (hop > max_redirects) return fail("too many redirects (more than " + std::to_string(max_redirects) + ")");
    const std::string target = scheme_of(to);
    if (target != "http" && target != "https") {
        return fail("a redirect to a scheme other than http or https was refused");
    }
    // What https promised (the server's identity, a private channel) must not
    // quietly end part-way.
    if (scheme_of(from) == "https" && target == "http") return fail("a redirect from https to plain http was refused");
    return {};
}

Answer get(const std::string& url, const Options& options, std::chrono::milliseconds limit, std::uint64_t max_body) {
    Answer answer;
    if (auto missing = missing_library()) {
        answer.error = *missing;
        return answer;
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::string address = url;
    for (int hop = 1;; ++hop) {
        Transfer transfer;
        if (!transfer.easy) {
            answer.error = "the HTTP client could not be created";
            return answer;
        }
        prepare(transfer, address, options);
        // The limit is the whole request's, across its redirects.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        curl().easy_setopt(transfer.easy.get(), CURLOPT_TIMEOUT_MS,
                           static_cast<long>(std::max<std::int64_t>(left.count(), 1)));
        // An announced length over the bound ends the request before its body.
        curl().easy_setopt(transfer.easy.get(), CURLOPT_MAXFILESIZE_LARGE,
                           static_cast<curl_off_t>(std::min<std::uint64_t>(max_body, INT64_MAX)));
        answer.body.clear();
        BodySink sink{answer.body, max_body};
        curl().easy_setopt(transfer.easy.get(), CURLOPT_WRITEFUNCTION, append_body);
        curl().easy_setopt(transfer.easy.get(), CURLOPT_WRITEDATA, &sink);
        const CURLcode code = curl().easy_perform(transfer.easy.get());
        answer.status = status_of(transfer);
        if (code != CURLE_OK) {
            answer.too_large = sink.too_large || code == CURLE_FILESIZE_EXCEEDED;
            answer.error = answer.too_large ? "the response body is larger than " + std::to_string(max_body) + " bytes"
                                            : error_text(transfer, code);
            answer.timed_out = code == CURLE_OPERATION_TIMEDOUT;
            return answer;
        }
        const auto next = redirect_target(transfer);
        if (!next) return answer;
        if (auto allowed = check_redirect(address, *next, hop); !allowed) {
            answer.error = allowed.error();
            return answer;
        }
        address = *next;
    }
}

Result<void> stream(const std::string& url, const Options& options, std::chrono::milliseconds idle_limit,
                    Receiver& receiver, const async::Clock& clock) {
    if (auto missing = missing_library()) return fail(*missing);
    std::string address = url;
    for (int hop = 1;; ++hop) {
        Transfer transfer;
        if (!transfer.easy) return fail("the HTTP client could not be created");
        prepare(transfer, address, options);
        Streaming streaming{transfer, receiver, idle_limit, clock};
        CURL* easy = transfer.easy.get();
        // No overall limit: only a connection attempt or a transfer that stands still ends.
        curl().easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(idle_limit.count()));
        curl().easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
        curl().easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, watch_progress);
        curl().easy_setopt(easy, CURLOPT_XFERINFODATA, &streaming);
        curl().easy_setopt(easy, CURLOPT_WRITEFUNCTION, pass_chunk);
        curl().easy_setopt(easy, CURLOPT_WRITEDATA, &streaming);
        const CURLcode code = curl().easy_perform(easy);
        if (streaming.stopped) return fail(stopped_text);
        if (streaming.stalled) return fail(stalled_text(idle_limit));
        if (code != CURLE_OK) return fail(error_text(transfer, code));
        if (const auto next = redirect_target(transfer)) {
            if (auto allowed = check_redirect(address, *next, hop); !allowed) return fail(allowed.error());
            address = *next;
            continue;
        }
        // A body without bytes: the response is announced at the end.
        if (!streaming.announce()) return fail(stopped_text);
        return {};
    }
}

}  // namespace platform::http
