// The price of the service boundary: the round trip of one "get_vpn_status" call (no tunnel, so
// the host answers at once) through the messenger to a VpnManager on this process's host thread
// versus over the socket to quorv_hostd, and a start with the stand-in sing-box ("start_vpn"
// until it answers, then until "get_vpn_status" is true, then "stop_vpn") in both modes. The host
// stability wait is the product's 1 s in both. The process moves into a network namespace of its
// own first (needs root; the service must run as root anyway). It prints figures and asserts
// nothing.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/stdout_silencer.h"
#include "engine/method_codec.h"
#include "engine/task_runner.h"
#include "host/host_runtime.h"
#include "host/native_logger.h"
#include "host/vpn_channel_protocol.h"
#include "tests/integration/private_network.h"
#include "tests/integration/service_process.h"
#include "tests/integration/vpn_host.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace channel = quorv::host::vpn_channel;

// Every start holds the host's 1 s stability wait, so there are far fewer starts than status round
// trips.
constexpr int kRoundTrips = 2000;
constexpr int kStarts = 5;

// Calls on a runtime's messenger from a thread of its own, as the application does.
class Caller {
public:
    // The runner owns its own thread, so replies are not delivered on the thread that is blocked
    // waiting for them.
    explicit Caller(quorv::host::HostRuntime& runtime)
        : runtime_(runtime), runner_(std::make_shared<quorv::engine::ThreadTaskRunner>()) {}

    quorv::engine::MethodReply call(const std::string& method,
                                    const quorv::engine::EncodableValue& arguments = {}) {
        // The promise is shared with the reply callback; answer.get() blocks the calling thread
        // until that callback fires on runner_, which makes call() synchronous.
        auto reply = std::make_shared<std::promise<std::vector<std::uint8_t>>>();
        auto answer = reply->get_future();
        runtime_.messenger().send(
            channel::kChannelName,
            quorv::engine::StandardMethodCodec::encodeMethodCall({method, arguments}),
            [reply](std::vector<std::uint8_t> bytes) { reply->set_value(std::move(bytes)); },
            runner_);
        return quorv::engine::StandardMethodCodec::decodeReply(answer.get());
    }

private:
    quorv::host::HostRuntime& runtime_;
    std::shared_ptr<quorv::engine::ThreadTaskRunner> runner_;
};

double Milliseconds(Clock::duration duration) {
    return std::chrono::duration<double, std::milli>(duration).count();
}

// Takes the sorted value at index floor(fraction × (n − 1)). With 2000 values, 0.5 picks index 999
// and 0.95 picks index 1899. values must not be empty; it is a copy, so sorting leaves the
// caller's order alone.
double Percentile(std::vector<double> values, double fraction) {
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1))];
}

// Counts only a success whose value is boolean true; an error reply or any other value reads as
// false, so the polling loop keeps waiting.
bool IsTrue(const quorv::engine::MethodReply& reply) {
    const auto* success = std::get_if<quorv::engine::MethodSuccess>(&reply);
    return success != nullptr && success->value == quorv::engine::EncodableValue(true);
}

// roundTrips holds microseconds; starts, ready and stops hold milliseconds.
struct Figures {
    std::vector<double> roundTrips;
    std::vector<double> starts;
    std::vector<double> ready;
    std::vector<double> stops;
};

Figures Measure(quorv::host::HostRuntime& runtime, const std::filesystem::path& config) {
    Caller caller(runtime);
    Figures figures;
    for (int i = 0; i < kRoundTrips; ++i) {
        const auto begin = Clock::now();
        caller.call(channel::method::kGetVpnStatus);
        // Milliseconds × 1000 gives the microseconds that Print labels "us".
        figures.roundTrips.push_back(Milliseconds(Clock::now() - begin) * 1000.0);
    }
    const quorv::engine::EncodableValue start = quorv::test::StartArguments(config);
    for (int i = 0; i < kStarts; ++i) {
        const auto begin = Clock::now();
        const auto reply = caller.call(channel::method::kStartVpn, start);
        // A failed start ends measuring early with what has been gathered. The three start lists
        // always grow together, so Print can check starts alone.
        if (!std::holds_alternative<quorv::engine::MethodSuccess>(reply)) {
            std::printf("  start failed: %s\n", quorv::test::Describe(reply).c_str());
            return figures;
        }
        // Measured up to the start reply, which already includes the host's stability wait.
        figures.starts.push_back(Milliseconds(Clock::now() - begin));
        // Polls every 5 ms with no upper bound; ready counts from the same begin, so it includes
        // the start reply.
        while (!IsTrue(caller.call(channel::method::kGetVpnStatus))) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        figures.ready.push_back(Milliseconds(Clock::now() - begin));
        // The stop is timed on its own clock, after status has turned true.
        const auto stopping = Clock::now();
        caller.call(channel::method::kStopVpn);
        figures.stops.push_back(Milliseconds(Clock::now() - stopping));
    }
    return figures;
}

void Print(const char* mode, const Figures& figures) {
    std::printf("%s\n", mode);
    std::printf("  get_vpn_status round trip: median %.1f us, 95th percentile %.1f us (%d calls)\n",
                Percentile(figures.roundTrips, 0.5), Percentile(figures.roundTrips, 0.95),
                kRoundTrips);
    if (figures.starts.empty()) {
        return;
    }
    std::printf("  start_vpn answered: median %.1f ms (of it 1000 ms stability wait)\n",
                Percentile(figures.starts, 0.5));
    std::printf("  start_vpn to status true: median %.1f ms\n", Percentile(figures.ready, 0.5));
    std::printf("  stop_vpn: median %.1f ms (%d starts)\n", Percentile(figures.stops, 0.5),
                kStarts);
}

// Declared ahead so that Bench reads first; both measurements share the install folder and the
// logger.
Figures MeasureInProcess(const quorv::test::InstallFolder& folder,
                         quorv::host::NativeLogger& logger);
Figures MeasureOverService(const quorv::test::InstallFolder& folder,
                           quorv::host::NativeLogger& logger);

int Bench() {
    quorv::test::InstallFolder folder;
    folder.installSingBox();
    quorv::host::NativeLogger logger([&] { return folder.userDirectory().string(); },
                                     [&] { return folder.root().string(); },
                                     [] { return std::chrono::system_clock::now(); });
    logger.Initialize();
    Figures inProcess;
    Figures overService;
    {
        // Output is silenced only while measuring; the scope closes before the figures are
        // printed, so they reach the terminal.
        const StdoutSilencer quiet;
        inProcess = MeasureInProcess(folder, logger);
        overService = MeasureOverService(folder, logger);
    }
    Print("in process (VpnManager on this process's host thread)", inProcess);
    Print("over the service (quorv_hostd, Unix socket)", overService);
    // The difference needs at least one completed start in each mode.
    if (!inProcess.ready.empty() && !overService.ready.empty()) {
        std::printf("connect overhead of the service: %+.1f ms to status true (median)\n",
                    Percentile(overService.ready, 0.5) - Percentile(inProcess.ready, 0.5));
    }
    return 0;
}

Figures MeasureInProcess(const quorv::test::InstallFolder& folder,
                         quorv::host::NativeLogger& logger) {
    quorv::host::VpnManagerOptions options;
    options.installDirectory = folder.root();
    // In process, the runtime is built directly from the options, with VpnManager on its host
    // thread.
    quorv::host::HostRuntime runtime(options, logger);
    return Measure(runtime, folder.configPath());
}

Figures MeasureOverService(const quorv::test::InstallFolder& folder,
                           quorv::host::NativeLogger& logger) {
    quorv::test::ServiceProcess service(folder);
    // If the service does not start, the bench throws with the service's output; main prints it
    // and exits with 1.
    if (!service.start()) {
        throw std::runtime_error("quorv_hostd did not start:\n" + service.output());
    }
    quorv::host::HostRuntimeOptions client;
    client.serviceEndpoint = service.endpoint();
    const auto runtime = quorv::host::HostRuntime::Start(client, logger);
    // Start decides the mode itself, so this check makes sure the figures are really taken over
    // the socket.
    if (runtime->mode() != quorv::host::HostMode::kService) {
        throw std::runtime_error("the client did not take the service");
    }
    return Measure(*runtime, folder.configPath());
}

}  // namespace

int main() {
    // Returning 0 marks the run as skipped rather than failed.
    if (::geteuid() != 0) {
        std::printf(
            "service bench: needs root (private network namespace, the service); skipped\n");
        return 0;
    }
    if (!quorv::test::EnterPrivateNetwork()) {
        std::printf("service bench: no private network namespace; skipped\n");
        return 0;
    }
    // Exceptions from setting up the service end the run with status 1 and the message on standard
    // error.
    try {
        return Bench();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "service bench: %s\n", error.what());
        return 1;
    }
}
