/*
 * Rebuilds a request body from parts that arrive one after another. The two header strings become
 * an id and a byte range, and add() joins parts with the same id until a range ends at the total.
 * Buffers that are refused, replaced or left over are wiped before they are freed.
 */
#include "webview/upload_parts.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <string_view>

#include "core/wipe.h"

namespace velotide {

namespace {

// Succeeds only if digits fill the whole stretch up to `stop` (0 means the end of the text), then
// moves `text` past it: "0-5/9" leaves "5/9" after the first call. from_chars accepts no sign or
// space here and reports overflow as an error.
bool read_number(std::string_view& text, char stop, size_t& out) {
    const char* end =
        stop ? static_cast<const char*>(std::memchr(text.data(), stop, text.size())) : text.data() + text.size();
    if (!end || end == text.data()) return false;
    auto [p, ec] = std::from_chars(text.data(), end, out);
    if (ec != std::errc() || p != end) return false;
    text.remove_prefix(static_cast<size_t>(end - text.data()) + (stop ? 1 : 0));
    return true;
}

}  // namespace

std::optional<UploadPart> parse_upload_part(const char* id, const char* range) {
    if (!id || !range) return std::nullopt;
    std::string_view name(id);
    if (name.empty() || name.size() > 32 ||
        !std::all_of(name.begin(), name.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); }))
        return std::nullopt;
    UploadPart part;
    part.id = std::string(name);
    std::string_view text(range);
    if (!read_number(text, '-', part.start) || !read_number(text, '/', part.end) || !read_number(text, 0, part.total))
        return std::nullopt;
    // add() subtracts start from end as unsigned numbers, so this order must hold before it is
    // called.
    if (part.start > part.end || part.end > part.total) return std::nullopt;
    return part;
}

UploadParts::~UploadParts() {
    for (auto& p : pending_) wipe(p.bytes);
}

void UploadParts::drop(std::deque<Pending>::iterator it) {
    wipe(it->bytes);
    pending_.erase(it);
}

std::optional<std::string> UploadParts::add(const UploadPart& part, std::string bytes) {
    auto it = std::find_if(pending_.begin(), pending_.end(), [&](const Pending& p) { return p.id == part.id; });
    // A first part starts the upload afresh.
    if (part.start == 0 && it != pending_.end()) {
        drop(it);
        it = pending_.end();
    }
    // Always throws, so the checks below need no return after it.
    auto refuse = [&](const std::string& why) {
        wipe(bytes);
        if (it != pending_.end()) drop(it);
        throw std::invalid_argument(why);
    };
    if (bytes.size() != part.end - part.start) refuse("the part's size is not its range's");
    if (part.total > max_total_) refuse("the upload is larger than " + std::to_string(max_total_ >> 20) + " MiB");
    if (it == pending_.end()) {
        if (part.start != 0) refuse("a part of an upload that was not started");
        if (part.end == part.total) return bytes;
        // The oldest unfinished upload makes room: a page that stopped
        // halfway leaves nothing behind for long.
        if (pending_.size() >= max_pending_) drop(pending_.begin());
        std::string whole;
        // With room for the whole total, later appends do not reallocate and so leave no unwiped
        // copy in freed memory.
        whole.reserve(part.total);
        whole.append(bytes);
        wipe(bytes);
        pending_.push_back(Pending{part.id, std::move(whole), part.total});
        return std::nullopt;
    }
    // With 100 bytes held, only a part starting at 100 fits; a repeated or skipped one ends the
    // upload.
    if (part.total != it->total || part.start != it->bytes.size()) refuse("a part out of order");
    it->bytes.append(bytes);
    wipe(bytes);
    if (part.end < part.total) return std::nullopt;
    std::string whole = std::move(it->bytes);
    pending_.erase(it);
    return whole;
}

}  // namespace velotide
