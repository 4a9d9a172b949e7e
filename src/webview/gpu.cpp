#include "webview/gpu.h"

#include <glib.h>

namespace velotide {

bool has_render_node(const std::string& dri_folder) {
    GDir* dir = g_dir_open(dri_folder.c_str(), 0, nullptr);
    if (!dir) return false;
    bool found = false;
    while (const char* name = g_dir_read_name(dir)) {
        if (g_str_has_prefix(name, "renderD")) {
            found = true;
            break;
        }
    }
    g_dir_close(dir);
    return found;
}

// With no GPU there are no GPU buffers to share, yet the engine's probe for
// them loads the software GL driver (LLVM) in the host while the web context
// is made, right on the way to the first paint; the page then draws into
// shared memory as it does anyway without hardware acceleration.
bool skip_gpu_buffer_probe(const std::string& dri_folder) {
    if (g_getenv("WEBKIT_DISABLE_DMABUF_RENDERER") || has_render_node(dri_folder)) return false;
    g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
    return true;
}

}  // namespace velotide
