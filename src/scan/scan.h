// Screenshots for the page: the QR texts on every display (`scan_screen`)
// and the display under the pointer as a PNG address (`capture_screen_png`).
#pragma once

#include <string>

#include "commands/commands.h"

namespace velotide {

// The translation key to show when screen capture is not allowed: the
// first time the system is asked, afterwards its settings are pointed at.
std::string screen_permission_message(App& app);

// Takes the window "main" out of the picture (hide: transparent and
// unmapped, until the X server draws nothing of it) or puts it back where it
// was, with the focus it had; answers whether it was visible. Waits at most
// 2 s for the main thread and 2 s for the server.
bool out_of_the_picture(App& app, bool hide);

// A new private folder "velotide-scan-<pid>-<nanos>" in the temporary
// folder. Throws device::Failure.
std::string tempfile_dir();

Reply scan_screen(App& app, const Invocation& inv);
Reply capture_screen_png(App& app, const Invocation& inv);

// The texts of the QR codes in a picture the page holds: its bytes as the
// request body (the bridge's upload), or {data}: its bytes in base64. Fails
// with {"not_image"} when the bytes are no picture.
Reply detect_qr_image(App& app, const Invocation& inv);

}  // namespace velotide
