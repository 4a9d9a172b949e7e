/*
 * Assembles the configuration from build-time settings and, separately, widens the security policy
 * for inline scripts. run_inner stores the policy from base_policy as it stands;
 * policy_with_hashes takes such a text and returns a copy with the asset table's hashes added. The
 * two depend on each other through the exact wording "script-src 'self'".
 */
#include "core/config.h"

#include "webview/assets.h"
#include "build_settings.h"

namespace velotide {

namespace {
// No frames at all; workers (key derivation, large imports) only from the
// app itself — without worker-src they would fall back to child-src 'none'.
std::string base_policy() {
    std::string connect = std::string("'self' ipc: ") + settings::kAppOrigin;
    if (settings::kTestBuild) connect += " http://127.0.0.1:* https://127.0.0.1:* http://localhost:*";
    return "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
           "img-src 'self' data: blob:; connect-src " +
           connect +
           " https: blob: data:; media-src 'self' blob: mediastream:; frame-src 'none'; child-src 'none'; "
           "worker-src 'self'";
}
}  // namespace

std::string policy_with_hashes(const std::string& csp) {
    const std::string directive = "script-src 'self'";
    std::string out = csp;
    auto pos = out.find(directive);
    // Without that exact directive the policy comes back unchanged, so rewording it in base_policy
    // would silently leave the hashes out.
    if (pos == std::string::npos) return out;
    std::string hashes;
    for (const char* h : assets::table().script_hashes) {
        hashes += ' ';
        hashes += h;
    }
    // Every hash brings its own leading space, so "script-src 'self';" becomes "script-src 'self'
    // h1 h2;".
    out.insert(pos + directive.size(), hashes);
    return out;
}

Context run_inner() {
    Context ctx;
    AppConfig& c = ctx.config;
    c.identifier = settings::kAppId;
    c.windows.push_back(WindowConfig{});
    c.csp = base_policy();
    c.updater.endpoints = {std::string(settings::kUpdateOrigin) + "/desktop/latest.json"};
    c.updater.pubkey = settings::kUpdatePubkey;
    c.granted = {"plugin:event|listen", "plugin:event|unlisten", "plugin:window|start_dragging"};
    return ctx;
}

}  // namespace velotide
