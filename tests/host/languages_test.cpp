/*
 * Checks the choices the host makes for its web view from its surroundings: languages from locale
 * variables, which addresses count as the app's page, which permission requests pass, and whether
 * the engine may probe the GPU. The language lookup reads variables through a callback, so its
 * cases leave the real environment alone. The GPU probe does read and write a real variable, which
 * a guard object saves and restores. Folders standing in for the device folder are passed in as
 * paths, so no graphics hardware is needed.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include <glib.h>

#include <unistd.h>

#include "webview/bridge.h"
#include "webview/gpu.h"
#include "webview/languages.h"
#include "webview/permissions.h"

using namespace velotide;

namespace {

struct Case {
    std::map<std::string, std::string> env;
    std::vector<std::string> expected;
};

// Names a failing row by its first expected language, so expected must not be empty.
void PrintTo(const Case& c, std::ostream* os) { *os << c.expected.front(); }

class LanguagesTest : public ::testing::TestWithParam<Case> {};

TEST_P(LanguagesTest, FromTheLocaleEnvironment) {
    const auto& env = GetParam().env;
    auto got = preferred_languages([&](const char* name) -> const char* {
        auto it = env.find(name);
        // A missing variable gives null, as getenv does. The returned text belongs to the map,
        // which outlives the call.
        return it == env.end() ? nullptr : it->second.c_str();
    });
    EXPECT_EQ(got, GetParam().expected);
}

// LC_ALL wins over LC_MESSAGES, which wins over LANG. The encoding and the @ part are dropped and
// the underscore becomes a hyphen, so sr_RS@latin gives sr-RS. The locale's own language follows
// the LANGUAGE list unless it is already there: fr with en_GB gives two entries, while pt_BR is
// not repeated.
INSTANTIATE_TEST_SUITE_P(
    Table, LanguagesTest,
    ::testing::Values(Case{{}, {"en"}}, Case{{{"LANG", "C"}}, {"en"}}, Case{{{"LANG", "C.UTF-8"}}, {"en"}},
                      Case{{{"LANG", "POSIX"}}, {"en"}}, Case{{{"LANG", "de_DE.UTF-8"}}, {"de-DE"}},
                      Case{{{"LANG", "de_DE.UTF-8"}, {"LC_MESSAGES", "fr_FR"}}, {"fr-FR"}},
                      Case{{{"LANG", "de_DE"}, {"LC_MESSAGES", "fr_FR"}, {"LC_ALL", "ar_EG.UTF-8"}}, {"ar-EG"}},
                      Case{{{"LANG", "sr_RS@latin"}}, {"sr-RS"}},
                      // LANGUAGE lists preferences, but not under the C locale.
                      Case{{{"LANG", "pt_BR.UTF-8"}, {"LANGUAGE", "pt_BR:pt:en"}}, {"pt-BR", "pt", "en"}},
                      Case{{{"LANG", "C"}, {"LANGUAGE", "de:fr"}}, {"en"}},
                      Case{{{"LANG", "en_GB.UTF-8"}, {"LANGUAGE", "fr"}}, {"fr", "en-GB"}}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(AppOrigin, OnlyTheAppsOwnOriginCounts) {
    EXPECT_TRUE(is_app_uri("velotide://app/window.html"));
    EXPECT_TRUE(is_app_uri("velotide://app/"));
    // The slash after the host is required; it is what keeps appx and app.evil from matching as
    // prefixes.
    EXPECT_FALSE(is_app_uri("velotide://app"));
    EXPECT_FALSE(is_app_uri("velotide://app.evil/window.html"));
    EXPECT_FALSE(is_app_uri("velotide://appx/window.html"));
    EXPECT_FALSE(is_app_uri("http://127.0.0.1/velotide://app/"));
    EXPECT_FALSE(is_app_uri("about:blank"));
}

TEST(Permissions, OnlyTheCameraAndItsListForTheAppsOwnPage) {
    const std::string page = "velotide://app/window.html";
    struct Row {
        PermissionAsk ask;
        bool allowed;
    };
    // For UserMedia, the first flag has to be set and the other two clear. DeviceInfo passes with
    // no flag set, but the page's origin still decides.
    const Row rows[] = {
        {{PermissionKind::UserMedia, true, false, false, page}, true},
        {{PermissionKind::UserMedia, true, true, false, page}, false},
        {{PermissionKind::UserMedia, false, true, false, page}, false},
        {{PermissionKind::UserMedia, true, false, true, page}, false},
        {{PermissionKind::UserMedia, false, false, false, page}, false},
        {{PermissionKind::UserMedia, true, false, false, "https://example.com/"}, false},
        {{PermissionKind::DeviceInfo, false, false, false, page}, true},
        {{PermissionKind::DeviceInfo, false, false, false, "about:blank"}, false},
        {{PermissionKind::Other, false, false, false, page}, false},
    };
    int i = 0;
    for (const Row& r : rows) EXPECT_EQ(allow_permission(r.ask), r.allowed) << "row " << i++;
}

TEST(RenderNode, OnlyARenderNodeCountsAsAGpu) {
    namespace fs = std::filesystem;
    // The process id keeps parallel runs apart, and the removal below clears leftovers of an
    // earlier run.
    fs::path dir = fs::temp_directory_path() / ("velotide-dri-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    EXPECT_FALSE(has_render_node(dir.string())) << "a missing folder";
    fs::create_directories(dir);
    EXPECT_FALSE(has_render_node(dir.string())) << "an empty folder";
    // Plain files are enough, since the check goes by the entry's name.
    std::ofstream(dir / "card0").put('x');
    EXPECT_FALSE(has_render_node(dir.string())) << "a display node alone";
    std::ofstream(dir / "renderD128").put('x');
    EXPECT_TRUE(has_render_node(dir.string()));
    fs::remove_all(dir);
}

// Restores one environment variable when the test ends.
struct KeptEnv {
    // Unsets the variable after saving it, so the test starts from a known state. The name is kept
    // as a pointer and has to outlive the guard; a literal does.
    explicit KeptEnv(const char* n) : name(n) {
        if (const char* v = g_getenv(n)) old = v;
        g_unsetenv(n);
    }
    ~KeptEnv() {
        // An empty value is put back as empty, and an unset variable is unset again. This also
        // runs when an assertion leaves the test early.
        if (old) g_setenv(name, old->c_str(), TRUE);
        else g_unsetenv(name);
    }
    const char* name;
    std::optional<std::string> old;
};

TEST(RenderNode, TheGpuBufferProbeIsSkippedOnlyWithoutARenderNode) {
    namespace fs = std::filesystem;
    KeptEnv kept("WEBKIT_DISABLE_DMABUF_RENDERER");
    fs::path dir = fs::temp_directory_path() / ("velotide-dri-probe-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::ofstream(dir / "renderD128").put('x');
    // With a render node the call reports no skip and leaves the variable unset. Without one it
    // sets the variable to 1 and reports the skip.
    EXPECT_FALSE(skip_gpu_buffer_probe(dir.string())) << "a GPU: the engine probes as usual";
    EXPECT_EQ(g_getenv("WEBKIT_DISABLE_DMABUF_RENDERER"), nullptr);

    fs::remove(dir / "renderD128");
    EXPECT_TRUE(skip_gpu_buffer_probe(dir.string()));
    ASSERT_NE(g_getenv("WEBKIT_DISABLE_DMABUF_RENDERER"), nullptr);
    EXPECT_STREQ(g_getenv("WEBKIT_DISABLE_DMABUF_RENDERER"), "1");

    // A choice made in the environment stands.
    g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "0", TRUE);
    // There is still no render node here, so the existing value alone makes the call report no
    // skip, and it is not overwritten.
    EXPECT_FALSE(skip_gpu_buffer_probe(dir.string()));
    EXPECT_STREQ(g_getenv("WEBKIT_DISABLE_DMABUF_RENDERER"), "0");
    fs::remove_all(dir);
}

}  // namespace
