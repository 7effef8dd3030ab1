#pragma once
// How the web views draw. Where no GPU can render (a virtual machine without
// a virtual GPU, a remote or virtual display), the only GL renderer is a
// software rasteriser, and accelerated compositing sends every frame, even a
// blinking caret, through it on several threads: at rest that costs several
// times the CPU and tens of MB more than painting without compositing, which
// looks the same. So the web views composite only where a GPU is there.
#include <filesystem>

typedef struct _WebKitSettings WebKitSettings;

namespace platform {

// True when the GL renderer can only be a software one: the device folder
// holds no render node ("renderD*") that this user may open, or Mesa is told
// to render in software (`always_software`, the value of
// LIBGL_ALWAYS_SOFTWARE, set and not one of Mesa's false words).
bool software_rendering_only(const std::filesystem::path& device_folder, const char* always_software);

// The same for this machine (/dev/dri and the environment), decided once.
bool software_rendering_only();

// Turns accelerated compositing off in `settings` where rendering is software only.
void apply_rendering_policy(WebKitSettings* settings);

}  // namespace platform
