/*
 * Times NativeLogger appending single lines to a real file in a throwaway folder, first from one
 * thread and then from two threads sharing one logger. TempFolder creates a randomly named folder
 * under the system temp directory and removes it, with its contents, when destroyed. Each
 * benchmark builds a logger on that folder, silences standard output and calls Initialize() before
 * logging in the timed loop.
 */
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include "bench/stdout_silencer.h"
#include "host/native_logger.h"

namespace {

namespace fs = std::filesystem;
using quorv::host::NativeLogger;

class TempFolder {
public:
    // The random_device number in the name keeps repeated or parallel runs from sharing a folder.
    TempFolder()
        : path_(fs::temp_directory_path() /
                ("quorv_bench_" + std::to_string(std::random_device()()))) {
        fs::create_directories(path_);
    }
    ~TempFolder() {
        // The error_code overload of remove_all keeps a failed removal from throwing out of a
        // destructor.
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    std::string string() const { return path_.string(); }

private:
    fs::path path_;
};

// One line per iteration: format, echo, one append write; the file is a real one.
void BM_NativeLoggerInfo(benchmark::State& state) {
    TempFolder folder;
    NativeLogger logger([&] { return folder.string(); }, [] { return std::string(); },
                        std::chrono::system_clock::now);
    // The argument is the line length in characters: 100 or 4000.
    const std::string message(static_cast<size_t>(state.range(0)), 'x');
    StdoutSilencer silence;
    logger.Initialize();
    for (auto _ : state) {
        logger.Info(message, "VpnManager");
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NativeLoggerInfo)->Arg(100)->Arg(4000);

// Two threads on one logger: the write lock serialises whole lines.
void BM_NativeLoggerInfoTwoThreads(benchmark::State& state) {
    // Set up by the first thread before the timed loop, which all threads enter together.
    static std::unique_ptr<TempFolder> folder;
    // The objects are static so that both benchmark threads reach the same logger; only thread 0
    // creates and destroys them.
    static std::unique_ptr<NativeLogger> logger;
    static std::unique_ptr<StdoutSilencer> silence;
    if (state.thread_index() == 0) {
        folder = std::make_unique<TempFolder>();
        logger = std::make_unique<NativeLogger>([] { return folder->string(); },
                                                [] { return std::string(); },
                                                std::chrono::system_clock::now);
        silence = std::make_unique<StdoutSilencer>();
        logger->Initialize();
    }
    const std::string message(100, 'x');
    for (auto _ : state) {
        logger->Info(message, "VpnManager");
    }
    state.SetItemsProcessed(state.iterations());
    // Every thread leaves the timed loop together, so the other thread has stopped logging by now;
    // teardown runs in the reverse order of setup.
    if (state.thread_index() == 0) {
        silence.reset();
        logger.reset();
        folder.reset();
    }
}
// Wall time is reported, because CPU time summed over two threads would hide the wait on the lock.
BENCHMARK(BM_NativeLoggerInfoTwoThreads)->Threads(2)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
