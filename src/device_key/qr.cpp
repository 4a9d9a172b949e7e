/*
 * Sends the image paths to the native module as one request and turns its reply into a list of
 * texts.
 */
#include "device_key/qr.h"

namespace velotide::device {

std::vector<std::string> detect_qr(const std::vector<std::string>& paths) {
    json request = json::object();
    request["op"] = "detect_qr";
    request["paths"] = paths;
    json reply = call(std::move(request));
    auto it = reply.find("payloads");
    if (it == reply.end() || !it->is_array()) throw Failure("failed", "detect_qr answered no payloads");
    std::vector<std::string> texts;
    // Entries that are not strings are skipped without failing.
    for (const auto& p : *it)
        if (p.is_string()) texts.push_back(p.get<std::string>());
    return texts;
}

}  // namespace velotide::device
