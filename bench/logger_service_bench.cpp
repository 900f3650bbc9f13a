/*
 * Times the application's LoggerService in three ways: writing info lines, writing debug lines,
 * and reading every log file back as one text. Each benchmark first creates a TempAppData, which
 * points APPDATA at a fresh temporary folder. Before the timed loop it resets the service,
 * silences standard output and waits for init(). When the benchmark ends, the TempAppData
 * destructor resets the service again, then restores the old APPDATA, so later benchmarks in the
 * process are not affected.
 */
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <QCoro/QCoroTask>

#include "app/services/logger_service.h"
#include "bench/stdout_silencer.h"

namespace {

using quorv::app::LoggerService;

// A temporary APPDATA for the service; restored when done.
class TempAppData {
public:
    // Members are built before the body runs, so old_ holds the outer APPDATA before qputenv
    // replaces it.
    TempAppData() : old_(qgetenv("APPDATA")) { qputenv("APPDATA", dir_.path().toUtf8()); }
    // The body runs before the members are destroyed, so the service is reset while the temporary
    // folder still exists; only afterwards does QTemporaryDir delete it.
    ~TempAppData() {
        LoggerService::resetForTesting();
        qputenv("APPDATA", old_);
    }
    // BM_GetAllLogContent seeds its files in this folder so that getAllLogContent has something to
    // merge.
    QString logDir() const { return dir_.path() + "/quorv_vasko/logs"; }

private:
    QTemporaryDir dir_;
    QByteArray old_;
};

// One info line per iteration through the full writer (console + file), with the real clock, so
// roughly one line in a hundred also starts a size check.
void BM_LoggerServiceInfo(benchmark::State& state) {
    TempAppData appData;
    // Reset before init() so that no state left by an earlier benchmark in this process carries
    // over.
    LoggerService::resetForTesting();
    // The argument is the message length in characters; the registrations below use 100 and 4000.
    const QString message(int(state.range(0)), QLatin1Char('x'));
    StdoutSilencer silence;
    QCoro::waitFor(LoggerService::init());
    int n = 0;
    for (auto _ : state) {
        LoggerService::i(message);
        // Every 256 lines the event loop gets a turn, so anything the writer queues there runs
        // inside the timed loop instead of piling up until the end.
        if (++n % 256 == 0) {
            QCoreApplication::processEvents();
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LoggerServiceInfo)->Arg(100)->Arg(4000);

// Same setup as the info benchmark, with a fixed 100-character message sent through d() and no
// event processing in the loop.
void BM_LoggerServiceDebug(benchmark::State& state) {
    TempAppData appData;
    LoggerService::resetForTesting();
    const QString message(100, QLatin1Char('x'));
    StdoutSilencer silence;
    QCoro::waitFor(LoggerService::init());
    for (auto _ : state) {
        LoggerService::d(message);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LoggerServiceDebug);

// The merged text of 50 MiB of log lines in state.range(0) files.
void BM_GetAllLogContent(benchmark::State& state) {
    TempAppData appData;
    QDir().mkpath(appData.logDir());
    // 50 MiB is 52,428,800 bytes, split evenly: with 5 files each file gets 10 MiB.
    const qint64 total = 50 * 1024 * 1024;
    const int files = int(state.range(0));
    const QByteArray line =
        "[2025-03-02 09:05:07.003] [INFO] [VpnManager] [I] sing-box output: inbound/tun[tun-in]: "
        "connection to 1.1.1.1:443 established 中文\n";
    for (int f = 0; f < files; ++f) {
        QFile file(appData.logDir() + QStringLiteral("/quorv_2025030%1.log").arg(f));
        file.open(QIODevice::WriteOnly);
        QByteArray block;
        // Builds a block of whole lines just over 1 MiB; the write loop repeats it until total /
        // files is reached, so a file can exceed its share by up to one block.
        while (block.size() < (1 << 20)) {
            block += line;
        }
        for (qint64 written = 0; written < total / files; written += block.size()) {
            file.write(block);
        }
    }
    qint64 chars = 0;
    for (auto _ : state) {
        const QString text = QCoro::waitFor(LoggerService::getAllLogContent());
        chars = text.size();
        // Keeps the merged text's length alive so the read cannot be optimised away.
        benchmark::DoNotOptimize(chars);
    }
    state.counters["chars"] = double(chars);
    // Bytes per iteration use the nominal total, not the exact size of the files written.
    state.SetBytesProcessed(state.iterations() * total);
}
BENCHMARK(BM_GetAllLogContent)->Arg(1)->Arg(5)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
