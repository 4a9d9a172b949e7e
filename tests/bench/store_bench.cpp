// Latency of `storage_set` on the local area holding 1,000 account records,
// every write synced to the disk. Prints the size, the median and the p99.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <string>

#include <unistd.h>

#include "commands/commands.h"
#include "storage/store.h"

using namespace velotide;

// The first argument names the bench folder. It is deleted with its contents here and again at the
// end, so it has to be a folder of its own.
int main(int argc, char** argv) {
    std::string dir = argc > 1 ? argv[1] : std::filesystem::temp_directory_path() / "velotide-bench";
    std::filesystem::remove_all(dir);
    const std::string path = dir + "/storage-local.json";
    App app;
    app.manage(store::Store::open(path));

    json accounts = json::array();
    for (int i = 0; i < 1000; ++i)
        accounts.push_back({{"id", "acc-" + std::to_string(100000 + i)},
                            {"issuer", "Example Service " + std::to_string(i)},
                            {"label", "user" + std::to_string(i) + "@example.com"},
                            {"secret", "JBMRJ6EKCWZR0FQOGWITP2VPTILP1DCI"},
                            {"digits", 6},
                            {"period", 30}});

    // Sends one write and waits for its answer, so the writes never overlap. The resolver refers
    // to the local promise, which stays in scope because `f.get()` blocks until the reply has
    // arrived.
    auto set = [&](const json& items) {
        std::promise<Reply> p;
        auto f = p.get_future();
        invoke_handler(app, Invocation{"storage_set",
                                       {{"area", "local"}, {"items", items}},
                                       Resolver([&p](const Reply& r) { p.set_value(r); })});
        Reply r = f.get();
        if (!r.ok) {
            std::fprintf(stderr, "write failed: %s\n", r.value.dump().c_str());
            std::exit(1);
        }
    };
    set({{"accounts", accounts}, {"revision", 0}});  // the first write also takes the daily copy

    std::vector<double> ms;
    for (int i = 1; i <= 200; ++i) {
        // The index goes from 1 to 200, so a different record is renamed each time, while the
        // whole array of 1,000 is sent again.
        accounts[i % 1000]["label"] = "renamed" + std::to_string(i) + "@example.com";
        json items = {{"accounts", accounts}, {"revision", i}};
        // The JSON is built before the clock starts; copying it into the invocation is part of the
        // measured time.
        auto t0 = std::chrono::steady_clock::now();
        set(items);
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    std::sort(ms.begin(), ms.end());
    // With 200 samples the 0.99 quantile is index 198, the second largest time. The minimum keeps
    // a quantile of 1 inside the array.
    auto at = [&](double q) { return ms[std::min(ms.size() - 1, static_cast<size_t>(q * ms.size()))]; };
    std::printf("data file: %ju bytes, writes: %zu\n", static_cast<uintmax_t>(std::filesystem::file_size(path)),
                ms.size());
    // Indexes 99 and 100 are the middle pair of 200 sorted times, so they are tied to the loop
    // count above.
    std::printf("storage_set latency: median %.2f ms, p99 %.2f ms, max %.2f ms\n", (ms[99] + ms[100]) / 2, at(0.99),
                ms.back());
    std::filesystem::remove_all(dir);
}
