/*
 * Fetches one address over HTTPS with libcurl and returns the body in memory. https_get sets up a
 * handle for each call, on_data gathers the answer in a Sink up to the size limit, and the outcome
 * is then sorted into size, transfer and status errors. Calls share only the one-time curl set-up,
 * so they may run on several threads.
 */
#include "update/http.h"

#include <memory>
#include <mutex>

#include <curl/curl.h>

namespace velotide::update {

namespace {

struct Sink {
    std::string body;
    std::size_t max;
    bool too_big = false;
};

size_t on_data(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    size_t n = size * count;
    // A body of exactly max bytes is still accepted; the flag tells this stop from other write
    // errors.
    if (sink->body.size() + n > sink->max) {
        sink->too_big = true;
        return 0;  // ends the transfer
    }
    sink->body.append(data, n);
    return n;
}

}  // namespace

std::string https_get(const std::string& url, const std::string& what, const HttpLimits& limits,
                      const std::string& ca_file) {
    if (url.rfind("https://", 0) != 0) throw Error(what + " address is not secure: " + url);
    // Concurrent checks may arrive here together, and curl's global set-up must run once, before
    // the first handle.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) throw Error(what + " failed: cannot start a request");
    Sink sink{{}, limits.max_bytes};
    char error[CURL_ERROR_SIZE] = "";
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, limits.connect_seconds);
    curl_easy_setopt(c, CURLOPT_TIMEOUT, limits.total_seconds);
    // A stalled transfer ends long before the overall limit.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, 30L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(c, CURLOPT_USERAGENT, "Velotide");
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_data);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
    if (!ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, ca_file.c_str());
    CURLcode rc = curl_easy_perform(c);
    // Tested before rc, since the refused write also makes curl_easy_perform return an error, with
    // a less useful text.
    if (sink.too_big) throw Error(what + " is larger than " + std::to_string(limits.max_bytes) + " bytes");
    if (rc != CURLE_OK) {
        std::string text = what + " failed: " + (error[0] ? error : curl_easy_strerror(rc));
        // A timeout or stall part way through the body lands in the Unreachable group too; a
        // failed certificate check goes to the default.
        switch (rc) {
            case CURLE_COULDNT_RESOLVE_PROXY:
            case CURLE_COULDNT_RESOLVE_HOST:
            case CURLE_COULDNT_CONNECT:
            case CURLE_OPERATION_TIMEDOUT:
            case CURLE_SEND_ERROR:
            case CURLE_RECV_ERROR:
            case CURLE_GOT_NOTHING:
                throw Unreachable(text);
            default:
                throw Error(text);
        }
    }
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    // curl treats a 404 as a completed transfer, so the status needs its own test.
    if (status < 200 || status > 299) throw Error(what + " failed with status " + std::to_string(status));
    // Moved because sink.body is a member, which a plain return would copy.
    return std::move(sink.body);
}

}  // namespace velotide::update
