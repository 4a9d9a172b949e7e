/*
 * Runs tables of address bar texts through `address_host`, which gives a host or nothing, and
 * through `bar_agrees`, which compares such a text with a page's URL. In these cases a different
 * host is a mismatch, while a text that yields no host counts as agreement.
 */
#include <gtest/gtest.h>

#include "helper/address_bar.h"

using velotide::helper::address_host;
using velotide::helper::bar_agrees;

TEST(AddressBar, HostOfWhatBarsShow) {
    struct Case {
        const char* text;
        const char* host;  // nullptr: no address
    } cases[] = {
        {"github.com/login", "github.com"},
        {"https://github.com:8443/login?next=/", "github.com"},
        {"GitHub.com", "github.com"},
        {"www.google.com/search", "google.com"},
        {"https://user:pw@accounts.google.com/", "accounts.google.com"},
        {"127.0.0.1:18777/login", "127.0.0.1"},
        {"[::1]:8443/x", "[::1]"},
        {"  example.org#top ", "example.org"},
        {"", nullptr},
        {"two words", nullptr},
    };
    for (const auto& c : cases) {
        auto host = address_host(c.text);
        if (c.host) {
            // ASSERT ends the test on an empty result, because the next line dereferences it.
            ASSERT_TRUE(host) << c.text;
            EXPECT_EQ(*host, c.host) << c.text;
        } else {
            EXPECT_FALSE(host) << c.text;
        }
    }
}

TEST(AddressBar, AnotherHostInTheBarRejectsThePage) {
    struct Case {
        const char* bar;
        const char* url;
        bool agrees;
    } cases[] = {
        {"github.com:8443/login", "https://github.com:8443/login", true},
        {"google.com", "https://www.google.com/", true},
        // Loading another site under the shown page, or typing its address.
        {"accounts.google.com:8443/held", "https://github.com:8443/login", false},
        {"https://evil.example/", "https://github.com/", false},
        // An empty bar or a search being typed says nothing about the page.
        {"", "https://github.com/", true},
        {"sign in help", "https://github.com/", true},
    };
    for (const auto& c : cases) EXPECT_EQ(bar_agrees(c.bar, c.url), c.agrees) << c.bar << " over " << c.url;
}
