#include <gtest/gtest.h>

#include <fstream>

#include "platform/testing/files.hpp"
#include "rendering.hpp"

namespace platform {
namespace {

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
        std::filesystem::path devices = folder / "dri";
        if (!c.devices.empty()) {
            std::filesystem::create_directory(devices);
            for (const char* name : c.devices) std::ofstream(devices / name).put('\0');
        }
        EXPECT_EQ(software_rendering_only(devices, c.always_software), c.software) << c.what;
    }
}

}  // namespace
}  // namespace platform
