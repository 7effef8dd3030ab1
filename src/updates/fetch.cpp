#include "updates/fetch.hpp"

#include "platform/http/http.hpp"
#include "platform/webview/plugins.hpp"
#include "updates/state.hpp"

namespace corvane::updates {
namespace {

// A release manifest is a few hundred bytes; anything far beyond is refused
// before it is held in memory.
constexpr std::uint64_t max_manifest_bytes = 1 << 20;

// What one endpoint gave.
struct EndpointAnswer {
    enum class Kind {
        no_update,  // 204: the check ends without a release
        manifest,   // a valid release manifest
        skip,       // unreachable, timed out, unsuccessful status or invalid manifest: ask the next
        fatal,      // a successful answer whose body cannot be read or is not JSON: the check ends
    } kind;
    std::string error;        // for skip and fatal; empty for an unsuccessful status
    platform::Json manifest;  // as fetched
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
    auto document = read_manifest_document(answer.body);
    if (!document) return {EndpointAnswer::Kind::fatal, document.error(), {}, {}};
    platform::Json manifest = std::move(*document);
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
            case EndpointAnswer::Kind::no_update: return std::optional<Release>();
            case EndpointAnswer::Kind::fatal: return platform::fail(answer.error);
            case EndpointAnswer::Kind::skip:
                if (!answer.error.empty()) last_failure = answer.error;
                continue;
            case EndpointAnswer::Kind::manifest: break;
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
