/*
 * Benchmarks refreshing the sing-box config file from stores holding a generated subscription of
 * 10, 1000 or 10000 servers and 500 rule sets. Global new and delete are replaced so that
 * allocations pass through a counter. That counter yields the heap peak above the set-up during
 * the timed loop. Set-up is untimed: both services share one store, get their settings and
 * subscription, and each iteration then rewrites the file.
 */
#include <QCoreApplication>
#include <QFileInfo>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <QCoro/QCoroTask>

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <new>
#include <string>

#include "app/services/api_singbox_service.h"
#include "app/services/app_config_service.h"
#include "app/services/singbox_config_service.h"
#include "app/utils/preferences_store.h"
#include "bench/stdout_silencer.h"

namespace {

using namespace quorv::app;

// The rule sets stay fixed while the server count varies between the three sizes.
constexpr int kRuleSets = 500;

// Bytes held through operator new (the JSON trees, the file text, the standard containers)
// and their peak, which a benchmark sets back to the current figure before it measures.
std::atomic<std::size_t> heapBytes{0};
std::atomic<std::size_t> heapPeak{0};

void* countedAllocate(std::size_t size) {
    // The usable size can exceed the request, and free subtracts the same figure, so the total
    // balances. A zero-byte request still gets its own block.
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    const std::size_t now = heapBytes += malloc_usable_size(block);
    std::size_t peak = heapPeak.load();
    // Raises the peak without a lock: a failed exchange reloads peak, and the loop ends once the
    // stored figure is already larger.
    while (now > peak && !heapPeak.compare_exchange_weak(peak, now)) {
    }
    return block;
}

void countedFree(void* block) {
    if (block != nullptr) {
        heapBytes -= malloc_usable_size(block);
        std::free(block);
    }
}

// The process's peak resident size so far, in MB (VmHWM; includes the set-up of every case run
// before, so it only ever grows).
double processPeakMb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) {
            // A line such as "VmHWM:  204800 kB" gives 204800 here, because stod skips the blanks
            // and stops at the unit; 204800 / 1024 = 200 MB.
            return std::stod(line.substr(6)) / 1024.0;
        }
    }
    return -1;
}

ApiSingboxConfigModel subscription(int servers) {
    Json json = {{"dns", {"tls://dns.example.net"}},
                 {"userId", "0b6e6c1a-5f5e-4c1e-9d8e-0c5d2f3a4b5c"},
                 {"userFlow", "xtls-rprx-vision"}};
    Json list = Json::array();
    for (int i = 0; i < servers; ++i) {
        // Half IP literals, half host names; every fourth one on the "vasko" transport.
        const std::string address = i % 2 == 0 ? "10." + std::to_string(i / 65536 % 256) + "." +
                                                     std::to_string(i / 256 % 256) + "." +
                                                     std::to_string(i % 256)
                                               : "node-" + std::to_string(i) + ".example.net";
        Json server = {{"address", address},
                       {"port", 443 + i % 7},
                       {"protocol", "vless"},
                       {"publicKey", "pk-" + std::to_string(i)},
                       {"sni", "sni-" + std::to_string(i) + ".example.com"}};
        if (i % 4 == 3) {
            server["vaskoConfig"] = {{"psk", "psk-" + std::to_string(i)}, {"compress", "zstd"}};
        }
        list.push_back(std::move(server));
    }
    json["servers"] = std::move(list);
    Json rules = {{"direct", Json::array()}, {"proxy", Json::array()}, {"block", Json::array()}};
    for (int i = 0; i < kRuleSets; ++i) {
        // Multiples of 5 go to block, other evens to direct and other odds to proxy: of 500, that
        // is 100, 200 and 200.
        const char* kind = i % 5 == 0 ? "block" : (i % 2 == 0 ? "direct" : "proxy");
        rules[kind].push_back({{"name", std::string("规则-") + std::to_string(i)},
                               {"version", "1"},
                               {"file", "https://rules.example.net/set-" + std::to_string(i) +
                                            (i % 3 == 0 ? ".json" : ".srs")}});
    }
    rules["defaultAction"] = "proxy";
    json["rules"] = std::move(rules);
    return ApiSingboxConfigModel::fromJson(json);
}

// One connect's worth: build every section from the stores and write config.json.
void BM_RefreshConfigFile(benchmark::State& state) {
    const int servers = int(state.range(0));
    StdoutSilencer silence;
    QTemporaryDir folder;
    auto store = std::make_shared<PreferencesStore>(folder.filePath("preferences.json"));
    // Both services get the same store instance, so both read and write one in-memory copy.
    PreferencesOpener opener = [store]() -> QCoro::Task<std::shared_ptr<PreferencesStore>> {
        co_return store;
    };
    AppConfigService settings(opener);
    ApiSingboxService stored(opener);
    QCoro::waitFor(settings.init());
    QCoro::waitFor(stored.init());
    QCoro::waitFor(settings.setEnableIpv6(true));
    QCoro::waitFor(settings.setRuleDownloadDetour("proxy"));
    QCoro::waitFor(stored.replaceSingboxConfig(subscription(servers)));
    SingboxConfigService service(folder.filePath("install"),
                                 SingboxSectionBuilders::fromStores(settings, stored));

    // Measured from here, so peak_heap_MB covers only the refreshes. The peak restarts at the
    // current figure, not zero, since set-up memory stays allocated.
    const std::size_t baseline = heapBytes.load();
    heapPeak = baseline;
    QString path;
    for (auto _ : state) {
        path = QCoro::waitFor(service.refreshConfigFile());
    }
    state.counters["peak_heap_MB"] = double(heapPeak.load() - baseline) / (1024.0 * 1024.0);
    state.counters["process_peak_MB"] = processPeakMb();
    state.counters["file_MB"] = double(QFileInfo(path).size()) / (1024.0 * 1024.0);
    // An inverted iteration-invariant rate: total time divided by servers times iterations, that
    // is, time per server.
    state.counters["us_per_server"] =
        benchmark::Counter(double(servers), benchmark::Counter::kIsIterationInvariantRate |
                                                benchmark::Counter::kInvert);
    state.SetItemsProcessed(state.iterations() * servers);
}
// Wall-clock time, so time spent inside QCoro::waitFor counts too.
BENCHMARK(BM_RefreshConfigFile)
    ->Arg(10)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

// Replaced globally so that containers and JSON trees are counted. The sized and array deletes are
// replaced as well, so every release reaches countedFree.
void* operator new(std::size_t size) {
    return countedAllocate(size);
}
void* operator new[](std::size_t size) {
    return countedAllocate(size);
}
void operator delete(void* block) noexcept {
    countedFree(block);
}
void operator delete[](void* block) noexcept {
    countedFree(block);
}
void operator delete(void* block, std::size_t) noexcept {
    countedFree(block);
}
void operator delete[](void* block, std::size_t) noexcept {
    countedFree(block);
}

int main(int argc, char** argv) {
    // Created before any benchmark, which builds Qt services and waits on their tasks.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
