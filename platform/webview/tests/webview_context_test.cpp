/*
 * Builds a context from manifest, settings, permission and capability texts held in memory, and
 * serves two tiny embedded files. One valid bundle is the base: the first test reads the resulting
 * context field by field, and the second makes one edit at a time and looks for the matching
 * error. The file test uses only the asset table and needs no context.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "assets.hpp"
#include "platform/webview/context.hpp"

namespace platform {
namespace {

// "hello" compressed with Brotli (quality 11).
const std::uint8_t hello_br[] = {0x0b, 0x02, 0x80, 0x68, 0x65, 0x6c, 0x6c, 0x6f, 0x03};
// Both entries use the same compressed bytes, but the second leaves out the last one, so its
// stream is incomplete although the table still gives the full length of 5.
const EmbeddedAsset assets[] = {
    {"/index.html", "text/html", hello_br, sizeof hello_br, 5},
    {"/broken.js", "text/javascript", hello_br, sizeof hello_br - 1, 5},
};

constexpr std::string_view manifest = R"({
  "productName": "Example", "version": "1.2.3", "identifier": "com.example.app",
  "app": {
    "localScheme": "example",
    "windows": [{"label": "main", "title": "Example", "width": 1200, "height": 700, "minWidth": 360,
                 "minHeight": 600, "useHttpsScheme": true}],
    "security": {"csp": {"default-src": ["'self'"], "connect-src": ["'self'", "https://${api.host}"],
                         "script-src": ["'self'"]}}
  },
  "plugins": {"shell": {"open": "^x$"}}
})";
constexpr std::string_view settings = R"({"api": "https://api.example.com/v2"})";
constexpr std::string_view permissions = R"({"os": {"commands": ["platform"], "default": ["allow-platform"]}})";
constexpr std::string_view capabilities =
    R"([{"identifier": "m", "windows": ["main"], "permissions": ["os:default"]}])";
// Listed in the reverse of the order that the expected policy has, so passing them through as they
// stand would fail the test.
const std::string_view digests[] = {"d2=", "d1="};

EmbeddedBundle bundle(std::string_view manifest_text = manifest) {
    return {manifest_text, settings, permissions, capabilities, assets, digests, {}};
}

TEST(BuildContext, ReadsIdentityWindowsPolicyPluginsAndGrants) {
    const auto context = build_context(bundle());
    ASSERT_TRUE(context.ok()) << context.error();
    EXPECT_EQ(context->info.name, "Example");
    EXPECT_EQ(context->info.version, "1.2.3");
    EXPECT_EQ(context->local_origin(), "example://localhost");
    ASSERT_EQ(context->windows.size(), 1u);
    const WindowConfig& main = context->windows[0];
    EXPECT_EQ(main.label, "main");
    // The manifest sets neither a url nor resizable, so this value and the resizable check below
    // are defaults.
    EXPECT_EQ(main.url, "index.html");
    EXPECT_EQ(main.width, 1200);
    EXPECT_EQ(main.min_height, 600);
    EXPECT_TRUE(main.use_https_scheme);
    EXPECT_TRUE(main.resizable);
    EXPECT_EQ(
        context->content_security_policy,
        "default-src 'self'; connect-src 'self' https://api.example.com; script-src 'self' 'sha256-d1=' 'sha256-d2='");
    EXPECT_EQ(context->plugins["shell"]["open"], "^x$");
    ASSERT_EQ(context->grants.size(), 1u);
    // The grant is resolved in steps: the capability names "os:default", that set holds
    // "allow-platform", and this allows the command "plugin:os|platform".
    EXPECT_TRUE(context->grants[0].commands.contains("plugin:os|platform"));
}

TEST(BuildContext, ReportsWhatIsWrong) {
    struct Case {
        std::string manifest;
        const char* error;
    };
    std::string base(manifest);
    auto replaced = [&](const std::string& from, const std::string& to) {
        std::string text = base;
        // If `from` is no longer in the manifest, find gives npos and replace throws, so a stale
        // case cannot pass unnoticed with an unedited text.
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    // Each case owns its text, because bundle() takes the manifest as a view and the text must
    // outlive the call to build_context.
    const Case cases[] = {
        {"{", "not valid JSON"},
        {replaced(R"("version": "1.2.3", )", ""), "\"version\""},
        {replaced(R"("useHttpsScheme": true)", R"("useHttpScheme": true)"), "unknown setting \"useHttpScheme\""},
        {replaced(R"("width": 1200)", R"("width": "1200")"), "\"width\""},
        {replaced("${api.host}", "${nope}"), "unknown setting \"nope\""},
        {replaced(R"("localScheme": "example")", R"("localScheme": "Ex ample")"), "localScheme"},
    };
    for (const auto& c : cases) {
        const auto context = build_context(bundle(c.manifest));
        ASSERT_FALSE(context.ok()) << c.manifest;
        EXPECT_NE(context.error().find(c.error), std::string::npos) << context.error();
    }
}

TEST(EmbeddedFiles, ServeDecompressesAndFallsBackToThePageDocument) {
    // No asset is called "/profile", so the answer is the page document, whose own script can then
    // handle the route.
    const auto served = webview::serve(assets, "/profile");
    ASSERT_TRUE(served.ok()) << served.error();
    EXPECT_EQ(served->key, "/index.html");
    EXPECT_EQ(served->mime, "text/html");
    EXPECT_EQ(served->body, "hello");
    // A damaged file is an error, never a truncated answer.
    EXPECT_FALSE(webview::serve(assets, "/broken.js").ok());
}

}  // namespace
}  // namespace platform
