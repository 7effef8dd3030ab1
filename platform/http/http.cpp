// The HTTP client over libcurl.
#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>

#include "platform/http.hpp"

namespace platform::http {
namespace {

void initialise_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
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
    Easy easy{curl_easy_init()};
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
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer.error);
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, 64L * 1024);
    if (!options.user_agent.empty()) curl_easy_setopt(easy, CURLOPT_USERAGENT, options.user_agent.c_str());
    if (!options.accept.empty()) {
        transfer.headers.reset(curl_slist_append(nullptr, ("Accept: " + options.accept).c_str()));
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, transfer.headers.get());
    }
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
}

std::string error_text(const Transfer& transfer, CURLcode code) {
    const std::string detail = transfer.error;
    return detail.empty() ? curl_easy_strerror(code) : std::string(curl_easy_strerror(code)) + ": " + detail;
}

long status_of(const Transfer& transfer) {
    long status = 0;
    curl_easy_getinfo(transfer.easy.get(), CURLINFO_RESPONSE_CODE, &status);
    return status;
}

size_t append_body(char* data, size_t size, size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

// A streamed download: the response goes to the receiver before the first chunk.
struct Streaming {
    Transfer& transfer;
    Receiver& receiver;
    std::chrono::milliseconds idle_limit;
    bool answered = false;
    bool stopped = false;
    bool stalled = false;
    curl_off_t last_received = -1;
    std::chrono::steady_clock::time_point last_progress = std::chrono::steady_clock::now();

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
    if (!streaming.announce()) return CURL_WRITEFUNC_ERROR;
    streaming.receiver.on_chunk(std::string_view(data, size * count));
    return size * count;
}

// Called by the transport at least about once a second: ends a transfer whose
// byte count has stood still for the idle limit.
int watch_progress(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t) {
    auto& streaming = *static_cast<Streaming*>(user);
    const auto now = std::chrono::steady_clock::now();
    if (received != streaming.last_received) {
        streaming.last_received = received;
        streaming.last_progress = now;
        return 0;
    }
    if (now - streaming.last_progress < streaming.idle_limit) return 0;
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

Answer get(const std::string& url, const Options& options, std::chrono::milliseconds limit) {
    initialise_once();
    Answer answer;
    Transfer transfer;
    if (!transfer.easy) {
        answer.error = "the HTTP client could not be created";
        return answer;
    }
    prepare(transfer, url, options);
    curl_easy_setopt(transfer.easy.get(), CURLOPT_TIMEOUT_MS, static_cast<long>(limit.count()));
    curl_easy_setopt(transfer.easy.get(), CURLOPT_WRITEFUNCTION, append_body);
    curl_easy_setopt(transfer.easy.get(), CURLOPT_WRITEDATA, &answer.body);
    const CURLcode code = curl_easy_perform(transfer.easy.get());
    answer.status = status_of(transfer);
    if (code != CURLE_OK) {
        answer.error = error_text(transfer, code);
        answer.timed_out = code == CURLE_OPERATION_TIMEDOUT;
    }
    return answer;
}

Result<void> stream(const std::string& url, const Options& options, std::chrono::milliseconds idle_limit,
                    Receiver& receiver) {
    initialise_once();
    Transfer transfer;
    if (!transfer.easy) return fail("the HTTP client could not be created");
    prepare(transfer, url, options);
    Streaming streaming{transfer, receiver, idle_limit};
    CURL* easy = transfer.easy.get();
    // No overall limit: only a connection attempt or a transfer that stands still ends.
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(idle_limit.count()));
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, watch_progress);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &streaming);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, pass_chunk);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &streaming);
    const CURLcode code = curl_easy_perform(easy);
    if (streaming.stopped) return fail(stopped_text);
    if (streaming.stalled) return fail(stalled_text(idle_limit));
    if (code != CURLE_OK) return fail(error_text(transfer, code));
    // A body without bytes: the response is announced at the end.
    if (!streaming.announce()) return fail(stopped_text);
    return {};
}

}  // namespace platform::http
