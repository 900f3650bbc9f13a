// The host's cost of supervising sing-box: CPU time of the whole host process (host and monitor
// threads) while the stand-in floods its output, and the time of one readiness probe against a
// ready stand-in. Runs in a network namespace of its own (needs root).
#include <benchmark/benchmark.h>

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include "bench/stdout_silencer.h"
#include "engine/method_channel.h"
#include "host/native_logger.h"
#include "host/platform/executable_info.h"
#include "host/vpn_manager.h"

namespace {

namespace fs = std::filesystem;
using quorv::host::NativeLogger;
using quorv::host::VpnManager;

// Set once in main before the benchmarks run; only BM_ReadinessProbe reads it, and it skips itself
// when entering the namespace failed.
bool privateNetwork = false;

// Builds a throwaway install tree under the temp directory: data/ holds the copied child binary
// and a config, user/ is the logger's directory, and the destructor deletes the whole tree.
class Install {
public:
    // The random number in the directory name keeps separate runs apart; create_directories and
    // copy_file throw on failure, so a broken setup stops the run instead of continuing without a
    // binary.
    Install()
        : root_(fs::temp_directory_path() /
                ("quorv_bench_vpn_" + std::to_string(std::random_device()()))) {
        fs::create_directories(root_ / "data");
        fs::create_directories(root_ / "user");
        // The copy is named sing-box-arm64 on ARM64 and sing-box-amd64 on every other
        // architecture.
        const std::string suffix = quorv::host::platform::ProcessorArchitecture() ==
                                           quorv::host::platform::kArchitectureArm64
                                       ? "arm64"
                                       : "amd64";
        fs::copy_file(QUORV_FAKE_SINGBOX_PATH, root_ / "data" / ("sing-box-" + suffix));
        // The temporary stream is flushed and closed at the end of the statement, so the config
        // holds "{}" before any start call reads it.
        std::ofstream(config()) << "{}\n";
    }
    ~Install() {
        // The error_code overload keeps the destructor from throwing when removal fails.
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    const fs::path& root() const { return root_; }
    fs::path config() const { return root_ / "data" / "config.json"; }

private:
    fs::path root_;
};

// logger is declared before manager, so it is built first and handed to the manager, and it is
// destroyed after it; both logger lambdas capture install by reference, so the Install must
// outlive the Host.
struct Host {
    explicit Host(const Install& install)
        : logger([&] { return (install.root() / "user").string(); },
                 [&] { return install.root().string(); }, std::chrono::system_clock::now),
          manager(Options(install), logger) {
        logger.Initialize();
    }

    // Only the install root and a 200 ms stabilityWait are set; every other option keeps its
    // VpnManagerOptions default.
    static quorv::host::VpnManagerOptions Options(const Install& install) {
        quorv::host::VpnManagerOptions options;
        options.installDirectory = install.root();
        options.stabilityWait = std::chrono::milliseconds(200);
        return options;
    }

    // Sends a start_vpn call with a single config_path argument; it returns true only if the
    // result callback has already reported MethodSuccess by the time HandleStartVpnMethod returns.
    bool start(const Install& install) {
        bool started = false;
        const std::string path = install.config().string();
        quorv::engine::CallbackMethodResult result([&](const quorv::engine::MethodReply& reply) {
            started = std::holds_alternative<quorv::engine::MethodSuccess>(reply);
        });
        manager.HandleStartVpnMethod(
            {"start_vpn", quorv::engine::EncodableValue(quorv::engine::EncodableMap{
                              {quorv::engine::EncodableValue("config_path"),
                               quorv::engine::EncodableValue(path)}})},
            result);
        return started;
    }

    NativeLogger logger;
    VpnManager manager;
};

// RUSAGE_SELF sums user and system time over all threads of the process, so the manager's monitor
// threads are counted; e.g. ru_utime {1, 250000} and ru_stime {0, 500000} give 1.75 seconds.
double CpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& time) {
        return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// ru_maxrss is a high-water mark in kilobytes on Linux, so a later difference shows only growth
// beyond the earlier peak.
long PeakRssKiB() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// The stand-in floods, then exits; the monitor drains the pipe until it breaks.
void BM_HostCpuWhileSingBoxFloods(benchmark::State& state) {
    const auto bytes = static_cast<unsigned long long>(state.range(0));
    ::setenv("QUORV_FAKE_SINGBOX_NO_TUN", "1", 1);
    ::setenv("QUORV_FAKE_SINGBOX_NO_LISTENER", "1", 1);
    ::setenv("QUORV_FAKE_SINGBOX_FLOOD_BYTES", std::to_string(bytes).c_str(), 1);
    ::setenv("QUORV_FAKE_SINGBOX_EXIT_AFTER", "0.3", 1);
    Install install;
    StdoutSilencer silence;
    double cpu = 0;
    std::size_t kept = 0;
    const long rssBefore = PeakRssKiB();
    for (auto _ : state) {
        // A fresh Host each iteration gives a new child and a new captured-output buffer; the CPU
        // clock is read after construction, so logger setup is not counted.
        Host host(install);
        const double cpuBefore = CpuSeconds();
        if (!host.start(install)) {
            state.SkipWithError("the stand-in did not start");
            break;
        }
        // Done when the child has exited and the monitor has taken the rest of the pipe.
        std::string last;
        // Polls every 50 ms and stops only when the process flag is false and the output did not
        // change since the previous poll; e.g. 10 MB at one poll, then process gone and still 10
        // MB 50 ms later, ends the wait.
        for (;;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            const auto flags = host.manager.GetReadiness();
            const std::string now = host.manager.CapturedOutput();
            if (!flags.process && now == last) {
                break;
            }
            last = now;
        }
        cpu += CpuSeconds() - cpuBefore;
        // Only the last iteration's size is reported, which shows how much of the flood the
        // manager kept.
        kept = last.size();
    }
    // Cleared so that the child in BM_ReadinessProbe starts with a TUN and a listener.
    for (const char* name : {"QUORV_FAKE_SINGBOX_NO_TUN", "QUORV_FAKE_SINGBOX_NO_LISTENER",
                             "QUORV_FAKE_SINGBOX_FLOOD_BYTES", "QUORV_FAKE_SINGBOX_EXIT_AFTER"}) {
        ::unsetenv(name);
    }
    // Average per iteration: e.g. 0.9 s of CPU over 3 iterations gives 300 ms.
    state.counters["host_cpu_ms"] = benchmark::Counter(
        cpu * 1000 / static_cast<double>(state.iterations()), benchmark::Counter::kDefaults);
    state.counters["kept_bytes"] = static_cast<double>(kept);
    state.counters["peak_rss_growth_KiB"] = static_cast<double>(PeakRssKiB() - rssBefore);
    // 50 MiB per iteration times 3 iterations is the byte count behind the throughput figure.
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
}
// Real time is used because the work happens in other threads and in the child, not in the timing
// thread.
BENCHMARK(BM_HostCpuWhileSingBoxFloods)
    ->Arg(50 * 1024 * 1024)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// One probe: exit code, one TCP connect, the adapter list, two route lookups, one log line.
void BM_ReadinessProbe(benchmark::State& state) {
    if (!privateNetwork) {
        state.SkipWithError("needs a private network namespace (run as root)");
        return;
    }
    Install install;
    StdoutSilencer silence;
    Host host(install);
    if (!host.start(install)) {
        state.SkipWithError("the stand-in did not start");
        return;
    }
    // Waits at most 100 × 50 ms, about 5 s, for all four flags; it continues either way, and the
    // timed loop then records whether readiness held.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const auto flags = host.manager.GetReadiness();
        if (flags.process && flags.api && flags.tun && flags.routes) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    bool ready = true;
    for (auto _ : state) {
        const auto flags = host.manager.GetReadiness();
        // Every probe is ANDed in, so a single unready probe marks the whole run as skipped, but
        // only after timing.
        ready = ready && flags.process && flags.api && flags.tun && flags.routes;
    }
    if (!ready) {
        state.SkipWithError("the stand-in was not ready");
    }
}
BENCHMARK(BM_ReadinessProbe)->Unit(benchmark::kMicrosecond);

// Moves the process into a new network namespace and raises its loopback with SIOCGIFFLAGS then
// SIOCSIFFLAGS; it returns false if unshare fails (e.g. without root), the socket fails, or either
// ioctl fails.
bool EnterPrivateNetwork() {
    if (::unshare(CLONE_NEWNET) != 0) {
        return false;
    }
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq request{};
    // The request was value-initialised, so copying at most IFNAMSIZ - 1 bytes leaves the name
    // terminated.
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = fd >= 0 && ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    if (up) {
        request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
        up = ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    }
    if (fd >= 0) {
        ::close(fd);
    }
    return up;
}

}  // namespace

int main(int argc, char** argv) {
    // Before any thread: the namespace belongs to the whole process.
    privateNetwork = EnterPrivateNetwork();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
