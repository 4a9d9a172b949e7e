// The device key on the host: "device-key.json" and the module's seal,
// open, cancel, status and glyph operations behind the device commands.
#pragma once

#include <optional>
#include <string>

#include "core/app.h"
#include "device_key/device.h"

namespace velotide::device {

// The content of "device-key.json"; every field required, in this order.
struct Sealed {
    uint32_t v = 1;
    std::string key;
    std::string ephemeral;
    std::string sealed;
    bool presence = true;
};

json sealed_json(const Sealed& s);
// Throws std::invalid_argument with the parser's text.
Sealed parse_sealed(const std::string& text);

// The native window and where its glyph goes.
struct GlyphPlace {
    uint64_t window = 0;
    json rect;
};

// Seals `plaintext` (base64) and writes the record. Throws Failure.
void create(const std::string& path, const std::string& plaintext, bool presence);
// Opens the record, asking the user when it needs presence. Throws Failure.
std::string open_with(const std::string& path, const std::string& reason, const std::optional<GlyphPlace>& place);
// Removes the record (no record is no failure). Throws Failure.
void remove(const std::string& path);
// Ends a pending prompt; never fails.
void cancel();
// The module's status, or no keyring and no biometry when it cannot answer.
json status();
// Moves the glyph of a pending prompt; never fails.
void move_glyph(const json& rect);
// Removes keyring items of ours that the record at `path` does not use;
// failures are logged only.
void prune(const std::string& path, const std::optional<std::string>& keep_key);

}  // namespace velotide::device
