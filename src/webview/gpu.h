// Whether a GPU can draw for the web view, and what the engine is told when
// none can.
#pragma once

#include <string>

namespace velotide {

// Whether the folder of DRI device nodes (normally /dev/dri) holds a render
// node, that is, whether a GPU can draw for the web view.
bool has_render_node(const std::string& dri_folder);

// Without a render node, tells the engine (WEBKIT_DISABLE_DMABUF_RENDERER)
// not to probe for GPU buffers, unless the environment already decides.
// Returns whether it did. Runs before any thread or web view exists: it sets
// an environment variable, which the engine's processes inherit.
bool skip_gpu_buffer_probe(const std::string& dri_folder);

}  // namespace velotide
