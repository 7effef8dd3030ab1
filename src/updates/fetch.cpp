#include "updates/fetch.hpp"

#include "platform/http.hpp"
#include "platform/webview_plugins.hpp"
#include "updates/state.hpp"

namespace corvane::updates {
namespace {

// A release manifest is a few hundred bytes, a few levels deep. Anything far
// beyond is refused before it is held or built in memory.
constexpr std::uint64_t max_manifest_bytes = 1 << 20;
constexpr int max_manifest_depth = 64;

// Reads a document only to see how deeply its arrays and objects nest; stops
// at the first level past the bound (or at the first syntax error).
class NestingCheck : public platform::Json::json_sax_t {
public:
    bool too_deep = false;

    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return enter(); }
    bool key(string_t&) override { return true; }
    bool end_object() override { return leave(); }
    bool start_array(std::size_t) override { return enter(); }
    bool end_array() override { return leave(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    bool enter() {
        too_deep = ++depth_ > max_manifest_depth;
        return !too_deep;
    }
    bool leave() {
        --depth_;
        return true;
    }
    int depth_ = 0;
};

bool nested_too_deeply(const std::string& body) {
    NestingCheck check;
    (void)platform::Json::sax_parse(body, &check);
    return check.too_deep;
}

// What one endpoint gave.
struct EndpointAnswer {
    enum class Kind {
        no_update,  // 204: the check ends without a release
        manifest,   // a valid release manifest
        skip,       // unreachable, timed out, unsuccessful status or invalid manifest: ask the next
        fatal,      // a successful answer whose body cannot be read or is not JSON: the check ends
    } kind;
    std::string error;               // for skip and fatal; empty for an unsuccessful status
    platform::Json manifest;         // as fetched
    std::optional<ReleaseManifest> release;
};

EndpointAnswer ask(const std::string& endpoint, const platform::App& app, std::chrono::milliseconds limit) {
    const platform::http::Options options{.accept = "application/json",
                                          .user_agent = app.info().name + "/" + app.info().version};
    const auto answer = platform::http::get(endpoint, options, limit, max_manifest_bytes);
    const bool successful = answer.status >= 200 && answer.status <= 299;
    if (answer.too_large && successful) {
        return {EndpointAnswer::Kind::fatal, "the release manifest is larger than 1 MiB", {}, {}};
    }
    if (answer.error) {
        // A time-out moves on; a body that broke off after a successful status ends the check.
        const bool unreadable_body = successful && !answer.timed_out;
        return {unreadable_body ? EndpointAnswer::Kind::fatal : EndpointAnswer::Kind::skip, *answer.error, {}, {}};
    }
    if (answer.status == 204) return {EndpointAnswer::Kind::no_update, {}, {}, {}};
    if (!successful) return {EndpointAnswer::Kind::skip, {}, {}, {}};
    if (nested_too_deeply(answer.body)) {
        return {EndpointAnswer::Kind::fatal,
                "the release manifest nests deeper than " + std::to_string(max_manifest_depth) + " levels", {}, {}};
    }
    platform::Json manifest = platform::Json::parse(answer.body, nullptr, false);
    if (manifest.is_discarded()) {
        return {EndpointAnswer::Kind::fatal, "the release manifest is not JSON", {}, {}};
    }
    auto release = read_release_manifest(manifest);
    if (!release) return {EndpointAnswer::Kind::skip, release.error(), {}, {}};
    return {EndpointAnswer::Kind::manifest, {}, std::move(manifest), std::move(*release)};
}

UpdateSource configured_source(const platform::App& app, const UpdatePlatform& platform) {
    if (platform.source) return *platform.source;
    const auto config = app.state<platform::UpdaterConfig>();
    if (!config) return {};
    return {config->endpoints, config->public_key};
}

std::string configured_install_mode(const platform::App& app) {
    const auto config = app.state<platform::UpdaterConfig>();
    return config && !config->install_mode.empty() ? config->install_mode : "passive";
}

}  // namespace

platform::Result<std::optional<Release>> fetch_update(const platform::App& app) {
    const UpdatePlatform& platform = update_state(app).platform();
    const UpdateSource source = configured_source(app, platform);
    auto running = parse_version(app.info().version);
    if (!running) return platform::fail("the running version is not valid: " + running.error());

    std::optional<std::string> last_failure;
    for (const std::string& endpoint : source.endpoints) {
        EndpointAnswer answer = ask(endpoint, app, platform.check_limit);
        switch (answer.kind) {
            case EndpointAnswer::Kind::no_update:
                return std::optional<Release>();
            case EndpointAnswer::Kind::fatal:
                return platform::fail(answer.error);
            case EndpointAnswer::Kind::skip:
                if (!answer.error.empty()) last_failure = answer.error;
                continue;
            case EndpointAnswer::Kind::manifest:
                break;
        }
        const ReleaseManifest& release = *answer.release;
        if (!(*running < release.version)) return std::optional<Release>();
        if (!release.platforms.contains(platform.platform_key)) {
            return platform::fail("the platform `" + platform.platform_key +
                                  "` was not found in the response `platforms` object");
        }
        const platform::Json& entry = release.platforms[platform.platform_key];
        return std::optional<Release>(Release{
            .version = release.version_text,
            .manifest = std::move(answer.manifest),
            .download_url = entry["url"].get<std::string>(),
            .signature = entry["signature"].get<std::string>(),
            .public_key = source.public_key,
            .install_mode = configured_install_mode(app),
        });
    }
    return platform::fail(last_failure.value_or(no_valid_release_text));
}

}  // namespace corvane::updates
