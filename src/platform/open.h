// Addresses in the user's default application (GIO) and files shown in the
// file manager (org.freedesktop.FileManager1 on the session bus).
#pragma once

#include "platform/desktop.h"

namespace velotide::desktop {

class DefaultApps : public UrlOpener {
public:
    // "no url" for text that is not an address; the program gets the umask
    // the app was started with.
    std::optional<std::string> open(const std::string& url) override;
};

class FileManager1 : public FileManager {
public:
    // No answer is awaited: the file manager may take its time to start.
    void reveal(const std::vector<std::string>& paths) override;
};

}  // namespace velotide::desktop
