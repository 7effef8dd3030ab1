/*
 * Checks how software-only rendering is detected and how the GPU buffer renderer is then switched
 * off through an environment variable. Detection works on a folder and a string passed in, so
 * temporary files stand in for devices. The switch tests change the environment of the test
 * process itself, so they clear the variable before they start and when they finish.
 */
#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <string>

#include "platform/core/environment.hpp"
#include "platform/testing/files.hpp"
#include "rendering.hpp"

namespace platform {
namespace {

// Software rendering is reported when no render node is found or when Mesa's switch is on; "0",
// "false" in any case shown here and an empty value leave it off.
TEST(SoftwareRenderingOnly, DecidedByRenderNodesAndMesasSoftwareSwitch) {
    struct Case {
        const char* what;
        std::vector<const char*> devices;  // files in the device folder; none at all: no folder
        const char* always_software;
        bool software;
    };
    const Case cases[] = {
        {"no device folder (no GPU driver at all)", {}, nullptr, true},
        {"a display card without a render node", {"card0"}, nullptr, true},
        {"a render node", {"card0", "renderD128"}, nullptr, false},
        {"a render node, Mesa told to render in software", {"renderD128"}, "1", true},
        {"a render node, switch spelled true", {"renderD128"}, "TRUE", true},
        {"a render node, switch set to 0", {"renderD128"}, "0", false},
        {"a render node, switch set to false", {"renderD128"}, "False", false},
        {"a render node, switch empty", {"renderD128"}, "", false},
    };
    for (const auto& c : cases) {
        testing::TempFolder folder;
        // Created only if the case lists devices; otherwise the path names a folder that does not
        // exist.
        std::filesystem::path devices = folder / "dri";
        if (!c.devices.empty()) {
            std::filesystem::create_directory(devices);
            // These are ordinary files, so only their names can tell a render node from a display
            // card.
            for (const char* name : c.devices) std::ofstream(devices / name).put('\0');
        }
        EXPECT_EQ(software_rendering_only(devices, c.always_software), c.software) << c.what;
    }
}

// Keeps an unset variable apart from one set to an empty string.
std::optional<std::string> variable(const char* name) {
    const char* value = g_getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

TEST(GpuBufferRenderer, OffWhereRenderingIsSoftwareOnlyUnlessTheUserChose) {
    struct Case {
        const char* what;
        bool software_only;
        std::optional<std::string> user_choice;
        std::optional<std::string> engine_reads;
    };
    const Case cases[] = {
        {"software only, nothing chosen", true, std::nullopt, "1"},
        {"software only, the user keeps it on", true, "0", "0"},
        {"software only, the user switched it off", true, "1", "1"},
        {"a GPU renders", false, std::nullopt, std::nullopt},
        {"a GPU renders, the user switched it off", false, "1", "1"},
    };
    for (const auto& c : cases) {
        // Clears what the previous case left, which would otherwise pass for a user's choice.
        g_unsetenv(gpu_buffer_renderer_switch);
        if (c.user_choice) g_setenv(gpu_buffer_renderer_switch, c.user_choice->c_str(), TRUE);
        switch_off_gpu_buffer_renderer_where_software_only(c.software_only);
        EXPECT_EQ(variable(gpu_buffer_renderer_switch), c.engine_reads) << c.what;
    }
    g_unsetenv(gpu_buffer_renderer_switch);
}

TEST(GpuBufferRenderer, ProgramsStartedLaterGetTheVariableAsItWas) {
    g_unsetenv(gpu_buffer_renderer_switch);
    switch_off_gpu_buffer_renderer_where_software_only(true);
    const auto originals = environment::originals();
    const auto original = std::find_if(originals.begin(), originals.end(), [](const environment::Original& o) {
        return o.name == gpu_buffer_renderer_switch;
    });
    // Must hold before the iterator is dereferenced.
    ASSERT_NE(original, originals.end());
    // An empty optional records that the variable was not set before the switch, as opposed to set
    // to "".
    EXPECT_EQ(original->value, std::nullopt);
    g_unsetenv(gpu_buffer_renderer_switch);
}

}  // namespace
}  // namespace platform
