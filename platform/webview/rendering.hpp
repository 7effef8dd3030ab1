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

// The engine's variable that keeps its GPU buffer renderer (DMA-BUF) off.
inline constexpr const char* gpu_buffer_renderer_switch = "WEBKIT_DISABLE_DMABUF_RENDERER";

// Where rendering is software only, the engine's GPU buffer renderer has no
// GPU buffers to share, yet at start-up it sets up GL through the software
// rasteriser before the page process starts (on this kind of machine the
// page's first call then came 50-90 ms later). So it is switched off there,
// and the views paint through shared memory, as they look the same without
// compositing. A value the user set either way is left alone. The engine reads
// the variable from the environment: call this before any thread runs.
void switch_off_gpu_buffer_renderer_where_software_only(bool software_only);

}  // namespace platform
