#include "updates/staging.hpp"

#include <algorithm>

#include "platform/core/log.hpp"
#include "platform/http/http.hpp"
#include "platform/signature/minisign.hpp"
#include "updates/state.hpp"

namespace corvane::updates {
namespace {

// The most memory an announced length reserves ahead of the body (a program file is far smaller).
constexpr std::uint64_t max_reserved_bytes = 256ull << 20;

// Collects the body in memory and reports each chunk before keeping it.
class ProgressReceiver : public platform::http::Receiver {
public:
    ProgressReceiver(const platform::App& app, std::uint64_t max_bytes) : app_(app), max_bytes_(max_bytes) {}

    bool on_response(long status, const platform::http::Headers& headers) override {
        status_ = status;
        if (status < 200 || status > 299) return false;
        if (const auto length = platform::http::header_value(headers, "Content-Length")) {
            total_ = parse_content_length(*length);
        }
        // The announced length bounds the body; it is only the server's word,
        // so the overall bound holds above it.
        limit_ = std::min(total_.value_or(max_bytes_), max_bytes_);
        // One buffer, sized once when the length is known: no copies while it
        // grows. A reservation far beyond any program file could throw out of
        // the transfer's callback and end the program: past that size the
        // buffer grows with what really arrives.
        if (total_) bytes_.reserve(static_cast<size_t>(std::min(limit_, max_reserved_bytes)));
        return true;
    }

    bool on_chunk(std::string_view chunk) override {
        if (chunk.size() > limit_ - received_) {
            refusal_ = total_ && *total_ <= max_bytes_
                           ? "the download is longer than its announced " + std::to_string(*total_) + " bytes"
                           : "the download is larger than " + std::to_string(max_bytes_) + " bytes";
            return false;
        }
        received_ += chunk.size();
        platform::Json progress = platform::Json::object();
        progress["received"] = received_;
        progress["total"] = total_ ? platform::Json(*total_) : platform::Json(nullptr);
        // An event nobody can receive changes nothing here.
        (void)app_.emit_to_ui("update-progress", progress);
        bytes_.append(chunk);
        return true;
    }

    long status() const { return status_; }
    // Why the body was refused part-way, if it was.
    const std::optional<std::string>& refusal() const { return refusal_; }
    std::string take_bytes() { return std::move(bytes_); }

private:
    const platform::App& app_;
    const std::uint64_t max_bytes_;
    long status_ = 0;
    std::uint64_t received_ = 0;
    std::optional<std::uint64_t> total_;
    std::uint64_t limit_ = max_bytes_;
    std::optional<std::string> refusal_;
    std::string bytes_;
};

// Checks the downloaded bytes against the release's signature, and that what
// was signed is this very release: the trusted comment is covered by the
// signature, the manifest around it is not.
platform::Result<void> verify_release(const Release& release, std::string_view platform_key, std::string_view bytes) {
    const auto key = platform::minisign::decode_public_key(release.public_key);
    if (!key) return platform::fail(key.error());
    const auto signature = platform::minisign::decode_signature(release.signature);
    if (!signature) return platform::fail(signature.error());
    if (auto verified = platform::minisign::verify(*key, *signature, bytes); !verified) return verified;
    if (signature->trusted_comment != signed_release_comment(release.version, platform_key)) {
        return platform::fail(other_release_text);
    }
    return {};
}

}  // namespace

std::optional<std::uint64_t> parse_content_length(std::string_view value) {
    for (const char c : value) {
        if (c < 0x20 || c > 0x7e) return std::nullopt;
    }
    if (value.starts_with('+')) value.remove_prefix(1);
    if (value.empty()) return std::nullopt;
    std::uint64_t number = 0;
    for (const char c : value) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (number > (UINT64_MAX - digit) / 10) return std::nullopt;
        number = number * 10 + digit;
    }
    return number;
}

std::string signed_release_comment(std::string_view version, std::string_view platform_key) {
    return "corvane " + std::string(version) + " " + std::string(platform_key);
}

platform::Result<std::pair<Release, std::string>> download_update(const platform::App& app, Release release) {
    const UpdatePlatform& platform = update_state(app).platform();
    ProgressReceiver receiver(app, platform.max_download_bytes);
    const platform::http::Options options{.accept = "application/octet-stream",
                                          .user_agent = app.info().name + "/" + app.info().version};
    const auto transfer =
        platform::http::stream(release.download_url, options, platform.idle_limit, receiver, *platform.clock);
    if (receiver.status() != 0 && (receiver.status() < 200 || receiver.status() > 299)) {
        return platform::fail(
            "`Download request failed with status: " + platform::http::status_text(receiver.status()) + "`");
    }
    if (receiver.refusal()) return platform::fail(*receiver.refusal());
    if (!transfer) return platform::fail(transfer.error());
    std::string bytes = receiver.take_bytes();
    if (auto verified = verify_release(release, platform.platform_key, bytes); !verified) {
        return platform::fail(verified.error());
    }
    return std::pair{std::move(release), std::move(bytes)};
}

void stage_update(const platform::App& app, Release release) {
    UpdateState& state = update_state(app);
    auto guard = state.lock();
    if (const auto& staged = guard.staged().update; staged && staged->version == release.version) return;
    const std::string version = release.version;
    auto downloaded = download_update(app, std::move(release));
    if (!downloaded) {
        guard.release();
        platform::log::warn(log_target,
                            "staging the update failed; will retry on the next check: " + downloaded.error());
        return;
    }
    guard.staged().update = std::move(downloaded->first);
    guard.staged().bytes = std::move(downloaded->second);
    guard.release();
    (void)app.emit_to_ui("update-ready", platform::Json(version));
}

}  // namespace corvane::updates
