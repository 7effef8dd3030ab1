// The compiled-in context exactly as the program carries it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/webview/context.hpp"

namespace corvane {
// Declared outside the unnamed namespace so that it refers to the definition linked into the
// program; inside, it would name a separate function local to this file.
const platform::EmbeddedBundle& embedded_bundle();

namespace {

const platform::Context& context() {
    // Built on the first call and shared by the tests, so the returned reference stays valid until
    // the program ends. Because it is shared, tests must not alter it and have to copy it first.
    static const auto built = platform::build_context(embedded_bundle());
    // Outside the static initialiser, so a failed build is reported in each test that asks for the
    // context, not just in the first.
    if (!built) ADD_FAILURE() << built.error();
    return built.value();
}

TEST(CompiledManifest, IdentityAndMainWindow) {
    EXPECT_EQ(context().info.name, "Corvane");
    EXPECT_EQ(context().info.version, "2.4.1");
    EXPECT_EQ(context().info.identifier, "com.halvernstoke.tallowin");
    // Local storage lives under this origin: it must never change.
    EXPECT_EQ(context().local_origin(), "corvane://localhost");

    // Fatal, so that windows[0] is not read from an empty list. It also means that adding a second
    // window needs a deliberate change here.
    ASSERT_EQ(context().windows.size(), 1u);
    const platform::WindowConfig& main = context().windows[0];
    EXPECT_EQ(main.label, "main");
    EXPECT_EQ(main.url, "index.html");
    EXPECT_EQ(main.title, "Corvane");
    EXPECT_EQ(std::pair(main.width, main.height), std::pair(1200, 700));
    EXPECT_EQ(main.min_width, 360);
    EXPECT_EQ(main.min_height, 600);
    EXPECT_TRUE(main.use_https_scheme);
    EXPECT_TRUE(main.create && main.visible && main.focus && main.resizable && main.decorations);
    EXPECT_FALSE(main.center || main.maximized || main.fullscreen || main.always_on_top || main.skip_taskbar);
    EXPECT_FALSE(main.zoom_hotkeys_enabled);
    // No upper limit is set at all, which is different from a limit of zero.
    EXPECT_FALSE(main.max_width.has_value());
}

TEST(CompiledManifest, DevelopmentBuildTakesTheDevServerAsItsOrigin) {
    // A copy, because the flag is changed below and the shared context must stay as built for the
    // other tests.
    platform::Context development = context();
    // The address is present even before the development flag is set, so it is the flag and not
    // the presence of the address that selects the origin.
    EXPECT_EQ(development.dev_url, "http://localhost:5173");
    development.development = true;
    EXPECT_EQ(development.local_origin(), "http://localhost:5173");
}

TEST(CompiledManifest, SecurityPolicyTextWithTheScriptDigests) {
    // Copied so it can be sorted. The policy lists digests in sorted order, whatever order the
    // bundle holds them in.
    std::vector<std::string> digests(embedded_bundle().script_digests.begin(), embedded_bundle().script_digests.end());
    // With no digests the expected text would shrink to 'self' alone and the test would say
    // nothing about inline script hashes.
    ASSERT_FALSE(digests.empty());
    std::sort(digests.begin(), digests.end());
    std::string script_src = "script-src 'self'";
    // Digests "b" and "a" would give: script-src 'self' 'sha256-a' 'sha256-b'. The single quotes
    // are part of the policy syntax.
    for (const auto& digest : digests) script_src += " 'sha256-" + digest + "'";
    // Compares the whole text, so directive order, spacing and separators count as well as the
    // sources. A new server address in the policy has to be added here too, at the same position.
    EXPECT_EQ(context().content_security_policy,
              "default-src 'self'; "
              "connect-src 'self' http://localhost:8000 ws://localhost:8000 https://api.corvane.app "
              "wss://api.corvane.app https://corvane-api.onrender.com wss://corvane-api.onrender.com ipc: "
              "http://ipc.localhost; "
              "img-src 'self' data: blob: https://fonts.gstatic.com; "
              "style-src 'self' 'unsafe-inline' https://fonts.googleapis.com; "
              "font-src 'self' https://fonts.gstatic.com; " +
                  script_src + "; media-src 'self' blob:");
}

TEST(CompiledManifest, MainWindowGrant) {
    ASSERT_EQ(context().grants.size(), 1u);
    const platform::Grant& grant = context().grants[0];
    EXPECT_EQ(grant.windows, std::vector<std::string>{"main"});
    EXPECT_TRUE(grant.local_only);
    // Catches additions that the samples below would miss; the next test compares the full set.
    EXPECT_EQ(grant.commands.size(), 119u);
    for (const char* granted : {"plugin:app|version", "plugin:app|name", "plugin:app|identifier", "plugin:event|listen",
                                "plugin:event|unlisten", "plugin:deep-link|get_current", "plugin:shell|open",
                                "plugin:shell|spawn", "plugin:process|exit", "plugin:os|platform",
                                "plugin:notification|request_permission", "plugin:window|title"}) {
        EXPECT_TRUE(grant.commands.contains(granted)) << granted;
    }
    // Several of these sit beside a granted command of the same module: os platform is granted but
    // hostname is not, process exit but not restart. Permission is therefore given per command,
    // not per module.
    for (const char* refused : {"plugin:os|hostname", "plugin:process|restart", "plugin:shell|execute",
                                "plugin:deep-link|register", "plugin:window|close"}) {
        EXPECT_FALSE(grant.commands.contains(refused)) << refused;
    }
    // Tests the prefix, so no command of this module can be granted under any name.
    EXPECT_FALSE(std::any_of(grant.commands.begin(), grant.commands.end(),
                             [](const std::string& c) { return c.starts_with("plugin:updater|"); }));
    // at() throws if the command has no scope entry, so a spawn grant without limits fails the
    // test.
    const auto spawn = grant.scopes.at("plugin:shell|spawn");
    ASSERT_EQ(spawn.size(), 1u);
    // The outer parentheses are needed because the preprocessor would otherwise split the braced
    // value at its commas into extra macro arguments.
    EXPECT_EQ(spawn[0], (platform::Json{{"name", "watcher"}, {"sidecar", true}}));
}

TEST(CompiledManifest, MainWindowGrantIsExactlyTheListedCommands) {
    // Grouped by module to keep the list readable; the full command names are put together below.
    // A command added to or removed from the grant must be changed here and in both counts of 119.
    const std::map<std::string, std::vector<std::string>> listed{
        {"app",
         {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "supports_multiple_windows",
          "version", "framework_version"}},
        {"event", {"emit", "emit_to", "listen", "unlisten"}},
        {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
        {"menu",
         {"append",
          "create_default",
          "get",
          "insert",
          "is_checked",
          "is_enabled",
          "items",
          "new",
          "popup",
          "prepend",
          "remove",
          "remove_at",
          "set_accelerator",
          "set_as_app_menu",
          "set_as_help_menu_for_nsapp",
          "set_as_window_menu",
          "set_as_windows_menu_for_nsapp",
          "set_checked",
          "set_enabled",
          "set_icon",
          "set_text",
          "text"}},
        {"path",
         {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
        {"resources", {"close"}},
        {"tray",
         {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
          "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
        {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
        {"window", {"activity_name",      "available_monitors", "current_monitor", "cursor_position",
                    "get_all_windows",    "inner_position",     "inner_size",      "internal_toggle_maximize",
                    "is_always_on_top",   "is_closable",        "is_decorated",    "is_enabled",
                    "is_focused",         "is_fullscreen",      "is_maximizable",  "is_maximized",
                    "is_minimizable",     "is_minimized",       "is_resizable",    "is_visible",
                    "monitor_from_point", "outer_position",     "outer_size",      "primary_monitor",
                    "scale_factor",       "scene_identifier",   "theme",           "title"}},
        {"notification",
         {"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active", "get_pending",
          "is_permission_granted", "list_channels", "notify", "permission_state", "register_action_types",
          "register_listener", "remove_active", "request_permission", "show"}},
        {"os", {"arch", "exe_extension", "family", "locale", "os_type", "platform", "version"}},
        {"deep-link", {"get_current"}},
        {"process", {"exit"}},
        {"shell", {"open", "spawn"}},
    };
    std::set<std::string> expected;
    for (const auto& [module, commands] : listed) {
        // Module "app" and command "version" become "plugin:app|version", the form used in the
        // grant.
        for (const auto& command : commands) expected.insert("plugin:" + module + "|" + command);
    }
    // Checks the list itself before it is used. A set drops duplicates, so a name entered twice in
    // place of another would leave 118 and fail here, not as a confusing difference below.
    ASSERT_EQ(expected.size(), 119u);
    ASSERT_EQ(context().grants.size(), 1u);
    // Set equality works in both directions: a missing command and an unexpected one both fail.
    EXPECT_EQ(context().grants[0].commands, expected);
}

TEST(CompiledManifest, PluginSettings) {
    const platform::Json& plugins = context().plugins;
    EXPECT_EQ(plugins["deep-link"]["desktop"]["schemes"], platform::Json::array({"tallowin"}));
    const std::string pattern = plugins["shell"]["open"];
    // The final .+ needs at least one more character after the \w+ part, so "tel:5" does not match
    // while "tel:55" does. The raw string keeps the backslashes as they are in the manifest.
    EXPECT_EQ(pattern, R"(((mailto:\w+)|(tel:\w+)|(https?://\w+)|(ms-windows-store://\w+)|(macappstore://\w+)).+)");
    EXPECT_EQ(pattern.size(), 86u);
    const platform::Json& updater = plugins["updater"];
    // Fatal and checked before the loop, which would pass without testing anything if the list
    // were empty.
    ASSERT_EQ(updater["endpoints"].size(), 2u);
    for (const auto& endpoint : updater["endpoints"]) {
        const std::string address = endpoint;
        EXPECT_TRUE(address.starts_with("https://") && address.ends_with("release.json")) << address;
    }
    // Only the type is checked, so replacing the key does not require a change here.
    EXPECT_TRUE(updater["pubkey"].is_string());
    EXPECT_EQ(updater["windows"]["installMode"], "passive");
}

TEST(CompiledManifest, EmbeddedFilesIncludeThePageDocumentAndIcon) {
    const auto& assets = embedded_bundle().assets;
    // Asset keys start with a slash while the window's url is plain "index.html", so the two
    // spellings differ for the same document.
    EXPECT_TRUE(std::any_of(assets.begin(), assets.end(), [](const auto& a) { return a.key == "/index.html"; }));
    for (const auto& asset : assets) EXPECT_TRUE(asset.key.starts_with("/")) << asset.key;
    EXPECT_FALSE(embedded_bundle().window_icon_png.empty());
}

TEST(CompiledManifest, DefaultWindowIconIsA32By32RgbaImage) {
    // The PNG header: signature, then the IHDR chunk with width, height, bit
    // depth and colour type (6: RGBA), so 32 x 32 x 4 = 4,096 bytes decoded.
    const auto png = embedded_bundle().window_icon_png;
    // The highest index read below is 25, so 26 bytes are enough for every access in this test.
    ASSERT_GE(png.size(), 26u);
    // PNG stores integers with the most significant byte first: bytes 0, 0, 0, 32 give 32. Each
    // byte is widened before the shift so that a high bit does not land in the sign of an int.
    const auto big_endian = [&](std::size_t at) {
        return (std::uint32_t{png[at]} << 24) | (std::uint32_t{png[at + 1]} << 16) | (std::uint32_t{png[at + 2]} << 8) |
               std::uint32_t{png[at + 3]};
    };
    // The signature takes 8 bytes and the chunk length 4, so the chunk type starts at 12. Its data
    // follows at 16: width, height at 20, then one byte each at 24 and 25.
    EXPECT_EQ(std::string(png.begin() + 12, png.begin() + 16), "IHDR");
    EXPECT_EQ(big_endian(16), 32u);
    EXPECT_EQ(big_endian(20), 32u);
    EXPECT_EQ(png[24], 8) << "bits per channel";
    EXPECT_EQ(png[25], 6) << "colour type RGBA";
}

}  // namespace
}  // namespace corvane
