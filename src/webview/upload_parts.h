// A large request body (a photo) comes from the page in parts of at most
// kUploadPartBytes, each its own request: one request of ten megabytes held
// the page's thread and the window's still while the engine copied it.
#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <stdexcept>
#include <string>

namespace velotide {

constexpr size_t kUploadPartBytes = size_t{1} << 20;

struct UploadPart {
    std::string id;  // the page's name for the upload, 1 to 32 letters or digits
    size_t start = 0, end = 0, total = 0;
};

// The X-Velotide-Upload and X-Velotide-Range ("start-end/total") headers;
// nullopt when either is malformed.
std::optional<UploadPart> parse_upload_part(const char* id, const char* range);

class UploadParts {
public:
    explicit UploadParts(size_t max_total, size_t max_pending = 4) : max_total_(max_total), max_pending_(max_pending) {}
    ~UploadParts();
    UploadParts(const UploadParts&) = delete;
    UploadParts& operator=(const UploadParts&) = delete;

    // Takes a part's bytes. Answers the whole body when this was its last
    // part, nullopt while parts are still to come. A part that does not
    // follow the one before (or starts an upload over the limit) throws
    // std::invalid_argument and drops what its upload held.
    std::optional<std::string> add(const UploadPart& part, std::string bytes);

    size_t pending() const { return pending_.size(); }

private:
    struct Pending {
        std::string id;
        std::string bytes;
        size_t total;
    };
    void drop(std::deque<Pending>::iterator it);
    size_t max_total_, max_pending_;
    std::deque<Pending> pending_;
};

}  // namespace velotide
