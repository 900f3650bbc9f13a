// Our own overhead in a connect and the CPU of an idle connected session, end to end: the real
// VpnService and TrafficService over the real messenger to a VpnManager on its host thread, the
// stand-in sing-box (real TUN device, routes and control API) and the stand-in account API.
// Every wait is the product's default (host stability check 1 s, readiness poll 2 s x 30, health
// check 3 s, pause after stop 1 s). The process moves into a network namespace of its own before
// any thread starts (needs root). It prints figures and asserts nothing.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/channel/qt_task_runner.h"
#include "app/services/api_singbox_service.h"
#include "app/services/app_config_service.h"
#include "app/services/app_info_service.h"
#include "app/services/config_import_service.h"
#include "app/services/logger_service.h"
#include "app/services/singbox_config_service.h"
#include "app/services/stored_account.h"
#include "app/services/traffic_service.h"
#include "app/services/vpn_process_service.h"
#include "app/services/vpn_service.h"
#include "app/utils/api_client.h"
#include "bench/proc_cpu.h"
#include "engine/method_codec.h"
#include "host/host_runtime.h"
#include "host/native_logger.h"
#include "tests/integration/private_network.h"
#include "tests/integration/vpn_host.h"
#include "tests/support/account_api/account_api_server.h"
#include "tests/unit/app/account/account_test_support.h"

namespace {

using quorv::bench::ProcessCpuMs;

using namespace std::chrono_literals;
using quorv::app::testing::run;

// Five connects; the fifth stays up for the idle measurement.
constexpr int kConnects = 5;
// The idle window is one minute, so the per-minute figures equal the raw totals.
constexpr auto kIdleWindow = 60s;
constexpr auto kTrafficInterval = 2s;  // the traffic panel's poll

// Sends standard output (where the application and the host log) to a file while alive; the
// text stays readable afterwards, so the readiness attempts of each connect can be counted.
class StdoutToFile {
public:
    // Flushes first so that earlier buffered text goes to the old target. The file is truncated
    // and opened 0600, so each capture starts empty.
    explicit StdoutToFile(const std::string& path) : path_(path) {
        std::fflush(stdout);
        saved_ = ::dup(STDOUT_FILENO);
        const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(file, STDOUT_FILENO);
        ::close(file);
    }
    // Restores output if take() did not already do so.
    ~StdoutToFile() { restore(); }
    StdoutToFile(const StdoutToFile&) = delete;
    StdoutToFile& operator=(const StdoutToFile&) = delete;

    // Restores standard output and returns what was written meanwhile.
    std::string take() {
        // Restores first, which flushes stdout, so everything written during the capture is in the
        // file before it is read.
        restore();
        std::ifstream in(path_);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

private:
    void restore() {
        // saved_ is set to −1 after the first restore, so a later call (take() and then the
        // destructor) does nothing.
        if (saved_ >= 0) {
            std::fflush(stdout);
            ::dup2(saved_, STDOUT_FILENO);
            ::close(saved_);
            saved_ = -1;
        }
    }

    std::string path_;
    int saved_ = -1;
};

// The search resumes one character past each hit, so overlapping hits count: "aa" in "aaa" gives
// 2.
int CountOf(const std::string& text, const std::string& needle) {
    int count = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
        ++count;
    }
    return count;
}

// user+sys of the whole process (RUSAGE_SELF) or of the calling thread (RUSAGE_THREAD).
double CpuMs(int who = RUSAGE_SELF) {
    // Converts both timevals to ms: 2 s and 500000 us give 2500 ms.
    rusage usage{};
    ::getrusage(who, &usage);
    const auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// Takes a copy and sorts it. Five values give index 2; four values give the mean of indices 1 and
// 2. values must not be empty.
double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

// Runs the event loop for a while, sleeping while there is nothing to do (processEvents with a
// time limit would spin and be measured as our own CPU).
void RunFor(std::chrono::milliseconds duration) {
    // The loop blocks in exec() until the precise single-shot timer quits it; the timer's context
    // is the loop, so the timer cannot outlive it.
    QEventLoop loop;
    QTimer::singleShot(duration, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// Passes every call between the application and the host on unchanged, as encoded bytes, and
// notes each method with the time it was sent and the time its answer came back.
class TimingRelay {
public:
    // answered stays empty until the host's reply comes back through the relay.
    struct Call {
        std::string method;
        Clock::time_point sent;
        std::optional<Clock::time_point> answered;
    };

    // runner_ is built from &context_, and context_ is declared first, so it already exists; this
    // is why the member order matters.
    explicit TimingRelay(quorv::engine::BinaryMessenger& host)
        : runner_(std::make_shared<quorv::app::QtTaskRunner>(&context_)) {
        // Each message is decoded only to read its method name; the original bytes go to the host
        // unchanged.
        messenger_.setMessageHandler(
            quorv::app::VpnProcessService::kChannelName,
            [this, &host](std::vector<std::uint8_t> message, quorv::engine::BinaryReply reply) {
                // Stores an index rather than a reference, because later push_backs can reallocate
                // calls before this answer arrives.
                const std::size_t index = calls.size();
                calls.push_back(
                    {quorv::engine::StandardMethodCodec::decodeMethodCall(message).method,
                     Clock::now(), std::nullopt});
                // The host's answer is timestamped and then passed back to the original caller
                // unchanged, so the application sees the same reply it would without the relay.
                host.send(
                    quorv::app::VpnProcessService::kChannelName, std::move(message),
                    [this, index, reply](std::vector<std::uint8_t> answer) {
                        calls[index].answered = Clock::now();
                        reply.send(std::move(answer));
                    },
                    runner_);
            },
            runner_);
    }
    // Unregisters the handler so that no message reaches a relay that is being destroyed.
    ~TimingRelay() {
        messenger_.setMessageHandler(quorv::app::VpnProcessService::kChannelName, nullptr, runner_);
    }
    TimingRelay(const TimingRelay&) = delete;
    TimingRelay& operator=(const TimingRelay&) = delete;

    quorv::engine::BinaryMessenger& messenger() { return messenger_; }

    // Grows for the whole session; MeasureConnect and the idle window take slices of it by index.
    std::vector<Call> calls;

private:
    QObject context_;
    std::shared_ptr<quorv::app::QtTaskRunner> runner_;
    quorv::engine::BinaryMessenger messenger_;
};

// The application's services on a private folder with an imported account, a host runtime with
// the product's default waits on an install folder holding the stand-in sing-box, and the
// stand-in account API; the same pieces the end-to-end connect tests use.
class Session {
public:
    Session() {
        folder_.installSingBox();
        std::filesystem::remove(folder_.configPath());
        fake_.set("QUORV_FAKE_SINGBOX_PID_FILE", pidFile().string());
        logger_.Initialize();
        // The import below talks to this server, so it must listen before any service is created.
        if (!server_.listen()) {
            throw std::runtime_error("the stand-in account API cannot listen");
        }
        store_ = std::make_shared<quorv::app::PreferencesStore>(QString::fromStdString(
            (folder_.userDirectory() / "quorv_vasko" / "preferences.json").string()));
        settings_ = std::make_unique<quorv::app::AppConfigService>(opener());
        info_ = std::make_unique<quorv::app::AppInfoService>(opener());
        quorv::app::ApiClientOptions options;
        options.http.extraCaCertificates = server_.caCertificates();
        account_ = std::make_unique<quorv::app::StoredAccount>(*settings_, *info_);
        client_ = std::make_unique<quorv::app::ApiClient>(
            *account_, quorv::app::LoggerService::appLog(), options);
        subscription_ = std::make_unique<quorv::app::ApiSingboxService>(opener(), client_.get());
        // Each run() waits for its task. The three init() calls come before the device settings
        // that follow.
        run(settings_->init());
        run(info_->init());
        run(subscription_->init());
        run(info_->setImei(QStringLiteral("bench-device")));
        run(info_->setChannel());
        run(info_->setSystemVersion(QStringLiteral("6.1.0")));
        run(info_->setPlatform(QStringLiteral("linux")));
        const QString install = QString::fromStdString(folder_.root().string());
        singbox_ = std::make_unique<quorv::app::SingboxConfigService>(
            install, quorv::app::SingboxSectionBuilders::fromStores(*settings_, *subscription_));
        const QString account =
            QStringLiteral("sdwan://") +
            QString::fromLatin1(
                (QStringLiteral("alice:correct-horse#") + server_.baseUrl()).toUtf8().toBase64());
        quorv::app::ConfigImportService importer(*settings_, *subscription_, *client_, *singbox_);
        run(importer.importConfig(account, false));

        quorv::host::VpnManagerOptions hostOptions;  // default waits
        hostOptions.installDirectory = folder_.root();
        // Taken from the default options before the runtime is built, so Bench can subtract the
        // real stability wait.
        stabilityWait_ = hostOptions.stabilityWait;
        runtime_ = std::make_unique<quorv::host::HostRuntime>(hostOptions, logger_);
        // VpnProcessService talks to the relay's messenger, and the relay forwards to the
        // runtime's messenger, so every host call passes through the relay and is timed.
        relay_ = std::make_unique<TimingRelay>(runtime_->messenger());
        process_ = std::make_unique<quorv::app::VpnProcessService>(relay_->messenger());
        service_ = std::make_unique<quorv::app::VpnService>(*singbox_, *subscription_, *settings_,
                                                            *process_, timings_);
        run(service_->initialized());
    }
    // Tears down from the caller toward the host: service_ uses process_, process_ sends through
    // the relay's messenger, and the relay forwards to runtime_.
    ~Session() {
        service_.reset();
        process_.reset();
        relay_.reset();
        runtime_.reset();
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    quorv::app::VpnService& service() { return *service_; }
    // The secret of the configuration the service wrote last, for the traffic reader.
    const quorv::app::ClashApiSecret& clashApiSecret() const { return singbox_->clashApiSecret(); }
    TimingRelay& relay() { return *relay_; }
    const quorv::app::VpnServiceTimings& timings() const { return timings_; }
    std::chrono::milliseconds stabilityWait() const { return stabilityWait_; }
    std::filesystem::path pidFile() const { return folder_.root() / "sing-box.pid"; }
    std::string logPath() const { return (folder_.root() / "bench-stdout.txt").string(); }

private:
    // Every service gets an opener that yields the same shared store, so they all read and write
    // one preferences file.
    quorv::app::PreferencesOpener opener() {
        auto shared = store_;
        return [shared]() -> QCoro::Task<std::shared_ptr<quorv::app::PreferencesStore>> {
            co_return shared;
        };
    }

    quorv::test::InstallFolder folder_;
    quorv::test::FakeSingBoxEnvironment fake_;
    // folder_ is declared earlier, so it is built before logger_ and outlives it; the lambdas can
    // call it safely.
    quorv::host::NativeLogger logger_{[this] { return folder_.userDirectory().string(); },
                                      [this] { return folder_.root().string(); },
                                      [] { return std::chrono::system_clock::now(); }};
    quorv::testing::AccountApiServer server_;
    std::shared_ptr<quorv::app::PreferencesStore> store_;
    std::unique_ptr<quorv::app::AppConfigService> settings_;
    std::unique_ptr<quorv::app::AppInfoService> info_;
    std::unique_ptr<quorv::app::StoredAccount> account_;
    std::unique_ptr<quorv::app::ApiClient> client_;
    std::unique_ptr<quorv::app::ApiSingboxService> subscription_;
    std::unique_ptr<quorv::app::SingboxConfigService> singbox_;
    quorv::app::VpnServiceTimings timings_;  // defaults
    std::chrono::milliseconds stabilityWait_{};
    std::unique_ptr<quorv::host::HostRuntime> runtime_;
    std::unique_ptr<TimingRelay> relay_;
    std::unique_ptr<quorv::app::VpnProcessService> process_;
    std::unique_ptr<quorv::app::VpnService> service_;
};

struct ConnectResult {
    // rawMs runs from the connect() call to the moment the listener first sees the service
    // connected.
    double rawMs = 0;
    int readinessPolls = 0;
    int hostCalls = 0;
    double hostMs = 0;       // all host calls, sent to answered
    double startVpnMs = 0;   // start_vpn alone (holds the host's stability check)
    double pollWaitsMs = 0;  // the verifier's timer waits as they really ran
};

// From connect() to the listener seeing the service connected.
std::optional<ConnectResult> MeasureConnect(Session& session) {
    quorv::app::VpnService& service = session.service();
    std::optional<std::chrono::steady_clock::time_point> connectedAt;
    // Only the first moment the service is connected is kept; later notifications do not move it.
    const auto id = service.addListener([&] {
        if (service.isConnected() && !connectedAt) {
            connectedAt = std::chrono::steady_clock::now();
        }
    });
    // Calls made by earlier connects and disconnects sit before this index and are left out.
    const std::size_t firstCall = session.relay().calls.size();
    // Output during the connect goes to the file, where the readiness attempts can be counted.
    StdoutToFile log(session.logPath());
    const auto start = std::chrono::steady_clock::now();
    const QString failure = quorv::app::testing::failureOf(service.connect());
    // take() restores standard output before anything is printed and returns the captured text.
    const std::string text = log.take();
    service.removeListener(id);
    // A connect counts as failed if it reports a failure or if the listener never saw the service
    // connected.
    if (!failure.isEmpty() || !connectedAt) {
        std::fprintf(stderr, "connect failed: %s\n", failure.toStdString().c_str());
        return std::nullopt;
    }
    ConnectResult result;
    result.rawMs = std::chrono::duration<double, std::milli>(*connectedAt - start).count();
    // Each occurrence of this marker text in the captured output counts as one readiness poll.
    result.readinessPolls = CountOf(text, "Windows VPN启动状态");
    const auto& calls = session.relay().calls;
    std::optional<Clock::time_point> previousAnswer;
    for (std::size_t i = firstCall; i < calls.size(); ++i) {
        const auto& call = calls[i];
        // Calls still unanswered, or sent after the connected moment, belong to the connected
        // session rather than the connect.
        if (!call.answered || call.sent > *connectedAt) {
            continue;
        }
        ++result.hostCalls;
        result.hostMs += Ms(*call.answered - call.sent);
        if (call.method == "start_vpn") {
            result.startVpnMs = Ms(*call.answered - call.sent);
        }
        // The gap between the previous call's answer and this readiness call being sent is the
        // verifier's timer wait as it really ran.
        if (call.method == "get_vpn_readiness" && previousAnswer) {
            result.pollWaitsMs += Ms(call.sent - *previousAnswer);
        }
        previousAnswer = call.answered;
    }
    return result;
}

// The disconnect's output goes to the log file and is discarded.
void Disconnect(Session& session) {
    StdoutToFile log(session.logPath());
    run(session.service().disconnect());
}

int Bench() {
    Session session;
    const double stabilityMs = static_cast<double>(session.stabilityWait().count());
    const double pollMs = static_cast<double>(session.timings().readinessPollInterval.count());

    std::printf(
        "connect overhead: %d connects, default waits (host stability check %.0f ms, "
        "readiness poll every %.0f ms, health check every %lld ms)\n",
        kConnects, stabilityMs, pollMs,
        static_cast<long long>(session.timings().healthCheckInterval.count()));
    std::vector<double> overheads;
    std::vector<double> measuredOverheads;
    // Any failed connect ends the bench with 1 and prints no summary.
    for (int i = 0; i < kConnects; ++i) {
        const auto result = MeasureConnect(session);
        if (!result) {
            return 1;
        }
        // Each readiness poll is preceded by one poll interval.
        const double fixedMs = stabilityMs + pollMs * result->readinessPolls;
        // Example: stability 1000 ms, poll 2000 ms and 2 polls give 5000 ms of fixed waits; a raw
        // time of 5120 ms leaves 120 ms of overhead.
        overheads.push_back(result->rawMs - fixedMs);
        // Uses the timer waits as measured instead of the nominal interval, so timer lateness is
        // not counted as overhead.
        const double measuredFixedMs = stabilityMs + result->pollWaitsMs;
        measuredOverheads.push_back(result->rawMs - measuredFixedMs);
        std::printf(
            "  connect %d: raw %.1f ms, readiness polls %d, nominal waits %.0f ms -> "
            "overhead %.1f ms; waits as run %.1f ms (poll timer %.1f ms) -> overhead "
            "%.1f ms; %d host calls %.1f ms (start_vpn %.1f ms = %.0f ms check + %.1f "
            "ms)\n",
            i + 1, result->rawMs, result->readinessPolls, fixedMs, overheads.back(),
            measuredFixedMs, result->pollWaitsMs, measuredOverheads.back(), result->hostCalls,
            result->hostMs, result->startVpnMs, stabilityMs, result->startVpnMs - stabilityMs);
        // host calls already include start_vpn's stability wait, so what remains is time spent in
        // the application alone.
        std::printf("    outside the host calls and the poll timer (application side): %.1f ms\n",
                    result->rawMs - result->hostMs - result->pollWaitsMs);
        std::fflush(stdout);
        // The last connect is left up, so the idle window runs while connected.
        if (i + 1 < kConnects) {
            Disconnect(session);
        }
    }
    const auto [low, high] = std::minmax_element(overheads.begin(), overheads.end());
    std::printf("  overhead against the nominal waits: median %.1f ms, min %.1f ms, max %.1f ms\n",
                Median(overheads), *low, *high);
    const auto [measuredLow, measuredHigh] =
        std::minmax_element(measuredOverheads.begin(), measuredOverheads.end());
    std::printf("  overhead against the waits as run: median %.1f ms, min %.1f ms, max %.1f ms\n",
                Median(measuredOverheads), *measuredLow, *measuredHigh);

    // Idle while connected: the health monitor runs inside the service; the traffic panel's
    // poll is driven here every 2 s as the panel does it.
    const std::int64_t pid = quorv::test::ReadPid(session.pidFile());
    // Reads traffic with the secret of the configuration the service wrote last.
    quorv::app::TrafficService traffic(session.clashApiSecret());
    int reads = 0;
    int failures = 0;
    bool reading = false;
    QTimer poll;
    poll.setInterval(kTrafficInterval);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        // Skips a tick while a read is in flight, so reads never overlap.
        if (reading) {
            return;
        }
        reading = true;
        // The coroutine lambda captures nothing and takes references as parameters; they live in
        // its frame across suspension, while a capture of this temporary lambda would dangle after
        // the first co_await.
        [](quorv::app::TrafficService& source, int& ok, int& failed, bool& busy) -> QCoro::Task<> {
            try {
                if (co_await source.getCurrentTrafficData()) {
                    ++ok;
                } else {
                    ++failed;
                }
            } catch (const std::exception&) {
                ++failed;
            }
            // Cleared on success, on failure and on exception alike, so polling never stalls.
            busy = false;
        }(traffic, reads, failures, reading);
    });
    std::printf(
        "idle while connected: %lld s window, health check every %lld ms, traffic read "
        "every %lld ms\n",
        static_cast<long long>(std::chrono::seconds(kIdleWindow).count()),
        static_cast<long long>(session.timings().healthCheckInterval.count()),
        static_cast<long long>(std::chrono::milliseconds(kTrafficInterval).count()));
    std::fflush(stdout);
    std::size_t idleFirstCall = 0;
    std::size_t idleLastCall = 0;
    double processCpu = 0;
    double mainCpu = 0;
    double standInCpu = 0;
    bool stillConnected = false;
    {
        // Output during the idle window goes to the file, not into the figures.
        StdoutToFile log(session.logPath());
        RunFor(1s);  // let the connect's last work settle
        // Baselines are taken after the settle period, so the connect's last work is not counted.
        const double processBefore = CpuMs();
        const double mainBefore = CpuMs(RUSAGE_THREAD);
        const double standInBefore = ProcessCpuMs(pid);
        idleFirstCall = session.relay().calls.size();
        poll.start();
        RunFor(kIdleWindow);
        poll.stop();
        processCpu = CpuMs() - processBefore;
        mainCpu = CpuMs(RUSAGE_THREAD) - mainBefore;
        idleLastCall = session.relay().calls.size();
        const double standInAfter = ProcessCpuMs(pid);
        standInCpu = standInBefore >= 0 && standInAfter >= 0 ? standInAfter - standInBefore : -1;
        stillConnected = session.service().isConnected();
        // Restores standard output; the captured text is not used.
        log.take();
    }
    // The coroutine refers to reads, failures and reading, which must outlive any read still
    // running; the counts are final before they are printed.
    RunFor(3s);  // let a traffic read still in flight end
    // Scales the totals to per-minute figures; a 60 s window gives 1.0.
    const double minutes = std::chrono::duration<double>(kIdleWindow).count() / 60.0;
    std::printf("  traffic reads: %d, failed %d; still connected: %s\n", reads, failures,
                stillConnected ? "yes" : "no");
    // The map sorts the methods by name and counts the calls made during the idle window.
    std::map<std::string, int> idleCalls;
    for (std::size_t i = idleFirstCall; i < idleLastCall; ++i) {
        ++idleCalls[session.relay().calls[i].method];
    }
    std::printf("  host calls in the window:");
    for (const auto& [method, count] : idleCalls) {
        std::printf(" %s x%d", method.c_str(), count);
    }
    std::printf("\n");
    // One core gives 60000 ms of CPU per minute, so ms per minute / 600 is the percentage: 120 ms
    // gives 0.2%.
    std::printf(
        "  this process (app + host threads) user+sys: %.1f ms per minute (%.3f%% of "
        "one core)\n",
        processCpu / minutes, processCpu / minutes / 600.0);
    std::printf(
        "    of which the application's thread (event loop: health check, traffic read, "
        "relay) %.1f ms, the other threads (host thread, sing-box monitor, messenger) "
        "%.1f ms\n",
        mainCpu / minutes, (processCpu - mainCpu) / minutes);
    if (standInCpu >= 0) {
        std::printf("  stand-in sing-box (pid %lld) user+sys: %.1f ms per minute\n",
                    static_cast<long long>(pid), standInCpu / minutes);
    } else {
        std::printf("  stand-in sing-box CPU: unreadable\n");
    }
    // Ends the session connected by the last measured connect.
    Disconnect(session);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Returning 0 marks the run as skipped rather than failed.
    if (::geteuid() != 0) {
        std::printf("vpn connect bench: needs root for a private network namespace; skipped\n");
        return 0;
    }
    // Before any thread: the namespace belongs to the whole process.
    if (!quorv::test::EnterPrivateNetwork()) {
        std::printf("vpn connect bench: no private network namespace; skipped\n");
        return 0;
    }
    // APPDATA, HOME and XDG_DATA_HOME are pointed into this temporary folder before
    // QCoreApplication exists and before any service starts, so what the run writes under them
    // stays out of the real home.
    QTemporaryDir home;
    const QByteArray path = QFile::encodeName(home.path());
    ::setenv("APPDATA", (path + "/appdata").constData(), 1);
    ::setenv("HOME", (path + "/home").constData(), 1);
    ::setenv("XDG_DATA_HOME", (path + "/xdg").constData(), 1);
    QCoreApplication application(argc, argv);
    try {
        // Exceptions from setting up the Session end the run with status 1 and the message on
        // standard error.
        return Bench();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "vpn connect bench: %s\n", error.what());
        return 1;
    }
}
