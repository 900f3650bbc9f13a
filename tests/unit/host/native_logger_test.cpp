/*
 * Tests NativeLogger, which writes formatted lines to standard output and to a daily file under
 * <roaming>/quorv_vasko/logs. Each logger is built from three functions, giving the roaming
 * folder, the executable folder used as a fallback, and the time, so the tests decide where files
 * go and what time it is. Initialize creates the folders, opens the day's file, writes its own
 * start-up lines and deletes old .log files. After that each line is appended, and every
 * kRotationCheckInterval lines the file is renamed aside once it is larger than the limit. The
 * later tests run two loggers on one folder to show that rotations by either of them lose no line.
 */
#include "host/native_logger.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/platform/paths.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#endif

namespace quorv::host {
namespace {

// Windows keeps each append through FILE_APPEND_DATA whole; Wine emulates it with a seek and a
// write, so two handles can interleave there (seen under Wine 8).
bool RunningUnderWine() {
#ifdef _WIN32
    // The probe is an export that only the emulated ntdll has; tests that need whole appends from
    // two handles skip when it is found.
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
    return false;
#endif
}

namespace fs = std::filesystem;
using std::chrono::system_clock;
using testing::HasSubstr;
using testing::Not;

// Used both to back-date files and to move the fake clock by whole days.
constexpr auto kDay = std::chrono::hours(24);

// Owns a uniquely named folder for one test; the destructor removes it without throwing.
class TempDir {
public:
    TempDir() {
        std::random_device random;
        path_ = fs::temp_directory_path() / ("quorv_host_test_" + std::to_string(random()));
        fs::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// mktime reads the fields as local time, which matches the zone the logger formats in; tm_isdst =
// -1 lets mktime decide on daylight saving. For (2025, 3, 1) it sets tm_year 125 and tm_mon 2.
system_clock::time_point LocalTime(int year, int month, int day, int hour, int minute, int second,
                                   std::chrono::milliseconds fraction = {}) {
    std::tm local{};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = second;
    local.tm_isdst = -1;
    return system_clock::from_time_t(std::mktime(&local)) + fraction;
}

// A clock the test moves by hand.
class FakeClock {
public:
    // The time lives behind a shared_ptr, so every function() copy already handed to a logger sees
    // later Set calls.
    explicit FakeClock(system_clock::time_point now)
        : now_(std::make_shared<system_clock::time_point>(now)) {}
    NativeLogger::Clock function() const {
        return [now = now_] { return *now; };
    }
    void Set(system_clock::time_point now) { *now_ = now; }
    system_clock::time_point now() const { return *now_; }

private:
    std::shared_ptr<system_clock::time_point> now_;
};

// Plain concatenation through append: GCC 12 at -O3 warns falsely (-Wrestrict) on
// "text" + std::string.
template <typename... Parts>
std::string Join(const Parts&... parts) {
    // The fold appends the parts left to right.
    std::string text;
    (text.append(parts), ...);
    return text;
}

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    // Binary mode compares bytes exactly as written; a missing file gives an empty string.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A trailing newline adds no empty last element.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

void WriteFile(const fs::path& path, const std::string& content) {
    // The temporary stream closes, and so flushes, at the end of the statement.
    std::ofstream(path, std::ios::binary) << content;
}

// Keeps the echo of many long lines off the test output.
class QuietStdout {
public:
    // Capture starts in the constructor and the destructor throws the captured text away;
    // googletest allows one stdout capturer at a time, so a test may not call CaptureStdout while
    // one of these is alive.
    QuietStdout() { testing::internal::CaptureStdout(); }
    ~QuietStdout() { testing::internal::GetCapturedStdout(); }
    QuietStdout(const QuietStdout&) = delete;
    QuietStdout& operator=(const QuietStdout&) = delete;
};

std::unique_ptr<NativeLogger> MakeLogger(const fs::path& roaming, const FakeClock& clock,
                                         std::string executable_directory = {}) {
    // Both folders are captured by value; the default empty executable folder means there is no
    // fallback to use.
    return std::make_unique<NativeLogger>([roaming] { return roaming.string(); },
                                          [executable_directory] { return executable_directory; },
                                          clock.function());
}

std::string InfoLine(const FakeClock& clock, std::string_view tag, std::string_view message) {
    // Builds the exact line the logger writes for an info message at the clock's current time, so
    // file contents can be compared line by line.
    return NativeLogger::FormatLogLine(LogLevel::kInfo, NativeLogger::FormatTimestamp(clock.now()),
                                       tag, message);
}

// ---------------------------------------------------------------------------------------------
// Line format and file names

TEST(NativeLoggerFormat, LevelNamesAndCodes) {
    struct Case {
        int level;
        std::string_view name;
        std::string_view code;
    };
    // 5 and -1 lie outside 0 to 4, and both must map to UNKNOWN and [?].
    const Case cases[] = {{0, "DEBUG", "[D]"},   {1, "INFO", "[I]"},  {2, "WARNING", "[W]"},
                          {3, "ERROR", "[E]"},   {4, "FATAL", "[F]"}, {5, "UNKNOWN", "[?]"},
                          {-1, "UNKNOWN", "[?]"}};
    for (const Case& c : cases) {
        const auto level = static_cast<LogLevel>(c.level);
        EXPECT_EQ(NativeLogger::LevelName(level), c.name) << c.level;
        EXPECT_EQ(NativeLogger::LevelCode(level), c.code) << c.level;
    }
}

TEST(NativeLoggerFormat, LineHasTimeLevelTagCodeAndMessage) {
    const auto time = LocalTime(2025, 3, 1, 14, 5, 9, std::chrono::milliseconds(42));
    // The milliseconds are zero-padded to three digits: 42 ms prints as .042.
    EXPECT_EQ(NativeLogger::FormatTimestamp(time), "2025-03-01 14:05:09.042");
    EXPECT_EQ(NativeLogger::FormatLogLine(LogLevel::kInfo, NativeLogger::FormatTimestamp(time),
                                          "VpnManager", "msg"),
              "[2025-03-01 14:05:09.042] [INFO] [VpnManager] [I] msg");
    // The message goes in as is; an embedded newline is not escaped, so one call can produce two
    // physical lines.
    EXPECT_EQ(NativeLogger::FormatLogLine(LogLevel::kError, "t", "Main", "line1\nline2 ✓"),
              "[t] [ERROR] [Main] [E] line1\nline2 ✓");
    // Sub-millisecond parts are cut, never rounded up into the next second.
    EXPECT_EQ(NativeLogger::FormatTimestamp(LocalTime(2025, 12, 31, 23, 59, 59) +
                                            std::chrono::microseconds(999'999)),
              "2025-12-31 23:59:59.999");
}

TEST(NativeLoggerFormat, DailyAndRotatedFileNames) {
    const auto time = LocalTime(2025, 3, 2, 9, 5, 7, std::chrono::milliseconds(500));
    EXPECT_EQ(NativeLogger::DailyFileName(time), "quorv_20250302.log");
    // The daily name holds only the date; the rotated name adds 09:05:07 as 090507 and ignores the
    // 500 ms.
    EXPECT_EQ(NativeLogger::RotatedFileName(time), "quorv_20250302_090507.log");
}

// ---------------------------------------------------------------------------------------------
// Initialisation and writing

class NativeLoggerTest : public testing::Test {
protected:
    fs::path LogsDir() const { return temp_.path() / "quorv_vasko" / "logs"; }
    // The name depends on clock_'s current date, so after the clock moves it names another day's
    // file.
    fs::path DailyFile() const { return LogsDir() / NativeLogger::DailyFileName(clock_.now()); }

    TempDir temp_;
    // Every fixture test starts at this instant unless it moves the clock.
    FakeClock clock_{LocalTime(2025, 3, 2, 9, 5, 7, std::chrono::milliseconds(3))};
};

TEST_F(NativeLoggerTest, LineBeforeInitializeGoesToStandardOutputOnly) {
    auto logger = MakeLogger(temp_.path(), clock_);
    testing::internal::CaptureStdout();
    logger->Info("early line", "Main");
    const std::string out = testing::internal::GetCapturedStdout();
    // Before Initialize a line gets only the short console form "[NativeLogger] message", with no
    // level, and nothing is created on disk.
    EXPECT_THAT(out, HasSubstr("[NativeLogger] early line"));
    EXPECT_THAT(out, Not(HasSubstr("[INFO]")));
    EXPECT_FALSE(fs::exists(temp_.path() / "quorv_vasko"));
    EXPECT_TRUE(logger->log_file_path().empty());
}

TEST_F(NativeLoggerTest, InitializeOpensTheDailyFileAndLogsItsPath) {
    auto logger = MakeLogger(temp_.path(), clock_);
    ASSERT_TRUE(logger->Initialize());
    EXPECT_EQ(fs::path(logger->log_file_path()), DailyFile());
    // Initialize writes exactly three start-up lines at the clock's time, and the second embeds
    // log_file_path() itself.
    EXPECT_EQ(Lines(ReadFile(DailyFile())),
              (std::vector<std::string>{
                  InfoLine(clock_, "NativeLogger", "NativeLogger初始化成功"),
                  InfoLine(clock_, "NativeLogger", "日志文件路径: " + logger->log_file_path()),
                  InfoLine(clock_, "NativeLogger",
                           "日志清理完成: 删除了 0 个文件，当前日志总大小: 0.00MB"),
              }));

    // A second call does nothing.
    const std::string before = ReadFile(DailyFile());
    // A repeated call reports success and appends nothing.
    EXPECT_TRUE(logger->Initialize());
    EXPECT_EQ(ReadFile(DailyFile()), before);
}

TEST_F(NativeLoggerTest, EveryLineGoesToStandardOutputAndTheFile) {
    auto logger = MakeLogger(temp_.path(), clock_);
    ASSERT_TRUE(logger->Initialize());
    testing::internal::CaptureStdout();
    logger->Info("HandleStartVpnMethod called", "VpnManager");
    logger->Error("two\nlines", "sing-box");
    const std::string out = testing::internal::GetCapturedStdout();

    const std::string info = InfoLine(clock_, "VpnManager", "HandleStartVpnMethod called");
    const std::string error = NativeLogger::FormatLogLine(
        LogLevel::kError, NativeLogger::FormatTimestamp(clock_.now()), "sing-box", "two\nlines");
    EXPECT_THAT(out, HasSubstr(info));
    // Both lines must end the file in call order; the error's embedded newline splits it over two
    // physical lines.
    EXPECT_THAT(ReadFile(DailyFile()), testing::EndsWith(info + "\n" + error + "\n"));
}

// The file is chosen once, at Initialize: lines after midnight stay in the start day's file, and a
// later logger on the same date appends rather than truncating.
TEST_F(NativeLoggerTest, StartsOnTheSameDayAppendAndTheNextDayGetsANewFile) {
    auto first = MakeLogger(temp_.path(), clock_);
    ASSERT_TRUE(first->Initialize());
    first->Info("first run", "Main");
    // A run crossing midnight keeps its start file.
    clock_.Set(clock_.now() + kDay);
    first->Info("after midnight", "Main");
    first.reset();

    // 23:00 on the same date, so this logger opens the same file as the first.
    clock_.Set(LocalTime(2025, 3, 2, 23, 0, 0));
    auto second = MakeLogger(temp_.path(), clock_);
    ASSERT_TRUE(second->Initialize());
    second->Info("second run", "Main");
    second.reset();

    // One second into the next date, so this logger gets a new file.
    clock_.Set(LocalTime(2025, 3, 3, 0, 0, 1));
    auto third = MakeLogger(temp_.path(), clock_);
    ASSERT_TRUE(third->Initialize());
    third->Info("next day", "Main");

    const std::string day_one = ReadFile(LogsDir() / "quorv_20250302.log");
    EXPECT_THAT(day_one, HasSubstr("first run"));
    EXPECT_THAT(day_one, HasSubstr("after midnight"));
    EXPECT_THAT(day_one, HasSubstr("second run"));
    // first run is found before second run, so the second logger appended to the file rather than
    // rewriting it.
    EXPECT_LT(day_one.find("first run"), day_one.find("second run"));
    EXPECT_THAT(day_one, Not(HasSubstr("next day")));
    EXPECT_THAT(ReadFile(LogsDir() / "quorv_20250303.log"), HasSubstr("next day"));
}

TEST_F(NativeLoggerTest, RotatesOnTheHundredthLineOnlyAboveFiftyMebibytes) {
    struct Case {
        std::uintmax_t size_at_check;
        bool rotates;
    };
    // Exactly kMaxFileSize must not rotate and one byte more must.
    for (const Case c :
         {Case{NativeLogger::kMaxFileSize, false}, Case{NativeLogger::kMaxFileSize + 1, true}}) {
        SCOPED_TRACE(c.size_at_check);
        QuietStdout quiet;
        TempDir temp;
        const fs::path logs = temp.path() / "quorv_vasko" / "logs";
        const fs::path current = logs / "quorv_20250302.log";
        const fs::path rotated = logs / "quorv_20250302_090507.log";
        auto logger = MakeLogger(temp.path(), clock_);
        ASSERT_TRUE(logger->Initialize());

        // Bring the count to 99 lines, then size the file so that it holds exactly
        // size_at_check bytes once the 100th line is in.
        const size_t written = Lines(ReadFile(current)).size();
        for (size_t i = written; i < NativeLogger::kRotationCheckInterval - 1; ++i) {
            logger->Info("filler", "Main");
        }
        ASSERT_FALSE(fs::exists(rotated));
        const std::string last = InfoLine(clock_, "Main", "hundredth") + "\n";
        // resize_file pads or cuts the file so that, once the last line is in, its size is exactly
        // size_at_check; for kMaxFileSize + 1 the check finds it one byte over.
        fs::resize_file(current, c.size_at_check - last.size());
        logger->Info("hundredth", "Main");

        EXPECT_EQ(fs::exists(rotated), c.rotates);
        if (c.rotates) {
            // The rotated file keeps every byte, and the new current file holds only the rotation
            // notice that names it.
            EXPECT_EQ(fs::file_size(rotated), c.size_at_check);
            EXPECT_EQ(ReadFile(current),
                      InfoLine(clock_, "NativeLogger",
                               "日志文件轮转: " + (logs / rotated.filename()).string()) +
                          "\n");
        } else {
            EXPECT_EQ(fs::file_size(current), c.size_at_check);
        }
        // Writing goes on in the current file.
        logger->Info("after", "Main");
        EXPECT_THAT(ReadFile(current), testing::EndsWith(InfoLine(clock_, "Main", "after") + "\n"));
    }
}

// A non-empty folder at the rotated name blocks the rename; the failure goes to standard error and
// the logger keeps appending to the same file.
TEST_F(NativeLoggerTest, FailedRotationReportsAndKeepsWriting) {
    auto logger = MakeLogger(temp_.path(), clock_);
    ASSERT_TRUE(logger->Initialize());
    // A non-empty folder with the rotated name makes the rename fail.
    const fs::path blocker = LogsDir() / NativeLogger::RotatedFileName(clock_.now());
    fs::create_directories(blocker);
    WriteFile(blocker / "keep", "x");
    // One byte over the limit, so the next size check must try to rotate.
    fs::resize_file(DailyFile(), NativeLogger::kMaxFileSize + 1);

    testing::internal::CaptureStderr();
    // A full interval of lines is sure to contain one size check, however many lines were written
    // before.
    for (int i = 0; i < NativeLogger::kRotationCheckInterval; ++i) {
        logger->Info("line", "Main");
    }
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_THAT(err, HasSubstr("NativeLogger: 检查日志文件大小失败: "));

    logger->Info("still written", "Main");
    EXPECT_THAT(ReadFile(DailyFile()),
                testing::EndsWith(InfoLine(clock_, "Main", "still written") + "\n"));
    // The blocking folder and its content survive the failed attempt.
    EXPECT_TRUE(fs::exists(blocker / "keep"));
}

// Cleanup at Initialize deletes only entries whose extension is exactly lowercase .log and that
// are old enough: 8 days goes, 6 days stays. Other extensions, upper case and folders are kept,
// whatever their age.
TEST_F(NativeLoggerTest, CleanupDeletesOnlyOldDotLogFiles) {
    fs::create_directories(LogsDir());
    const auto age = [&](const fs::path& path, std::chrono::hours hours) {
        // Ages are set relative to clock_, not to the wall clock.
        fs::last_write_time(path, std::chrono::file_clock::from_sys(clock_.now() - hours));
    };
    struct File {
        std::string name;
        std::uintmax_t size;
        std::chrono::hours age;
        bool kept;
    };
    const File files[] = {
        {"quorv_20250222.log", 100, 8 * kDay, false},
        {"quorv_20250224.log", 3 * 1'048'576, 6 * kDay, true},
        {"shouting.LOG", 5 * 1'048'576, 8 * kDay, true},
        {"notes.txt", 5 * 1'048'576, 8 * kDay, true},
    };
    for (const File& f : files) {
        WriteFile(LogsDir() / f.name, "");
        fs::resize_file(LogsDir() / f.name, f.size);
        age(LogsDir() / f.name, f.age);
    }
    // A folder with a .log name must never be deleted.
    fs::create_directories(LogsDir() / "folder.log");

    auto logger = MakeLogger(temp_.path(), clock_);
    ASSERT_TRUE(logger->Initialize());

    for (const File& f : files) {
        EXPECT_EQ(fs::exists(LogsDir() / f.name), f.kept) << f.name;
    }
    EXPECT_TRUE(fs::is_directory(LogsDir() / "folder.log"));
    const std::string log = ReadFile(DailyFile());
    EXPECT_THAT(
        log, HasSubstr(InfoLine(clock_, "NativeLogger",
                                "删除旧日志文件: " + (LogsDir() / "quorv_20250222.log").string())));
    // The 6-day-old file and the few lines of today's file.
    EXPECT_THAT(log, HasSubstr(InfoLine(clock_, "NativeLogger",
                                        "日志清理完成: 删除了 1 个文件，当前日志总大小: 3.00MB")));
}

#ifndef _WIN32
// Sets the modification time of a link itself, not of what it points to.
void AgeLink(const fs::path& link, system_clock::time_point time) {
    // utimensat with AT_SYMLINK_NOFOLLOW changes the link's own times, where fs::last_write_time
    // would follow it to the target; the time is whole seconds.
    const auto since_epoch =
        std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch());
    const timespec times[2] = {{since_epoch.count(), 0}, {since_epoch.count(), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, link.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << link;
}

TEST_F(NativeLoggerTest, FoldersAndFileItCreatesAreOwnerOnly) {
    // Under the usual mask, which would leave group and others able to read.
    const mode_t old_mask = ::umask(022);
    auto logger = MakeLogger(temp_.path(), clock_);
    const bool initialized = logger->Initialize();
    ::umask(old_mask);
    ASSERT_TRUE(initialized);
    const std::pair<fs::path, mode_t> expected[] = {
        {temp_.path() / "quorv_vasko", 0700}, {LogsDir(), 0700}, {DailyFile(), 0600}};
    for (const auto& [path, mode] : expected) {
        struct stat info {};
        // lstat, so a link in the path would be reported as itself rather than followed.
        ASSERT_EQ(::lstat(path.c_str(), &info), 0) << path;
        EXPECT_EQ(info.st_mode & 07777, mode) << path;
    }
}

// The links into outside are aged 8 days too; only the real old file in the folder is deleted,
// links and targets survive, and the 3 MiB targets add nothing to the total, which stays 0.00MB.
TEST_F(NativeLoggerTest, CleanupNeverGoesThroughALink) {
    // Old files outside the folder, reachable through links inside it.
    const fs::path outside = temp_.path() / "outside";
    const auto old = clock_.now() - 8 * kDay;
    fs::create_directories(outside / "folder");
    fs::create_directories(LogsDir());
    for (const fs::path& file : {outside / "target.log", outside / "folder" / "inner.log"}) {
        WriteFile(file, "");
        fs::resize_file(file, 3 * 1'048'576);
        fs::last_write_time(file, std::chrono::file_clock::from_sys(old));
    }
    fs::create_symlink(outside / "target.log", LogsDir() / "link.log");
    fs::create_directory_symlink(outside / "folder", LogsDir() / "folder.log");
    AgeLink(LogsDir() / "link.log", old);
    AgeLink(LogsDir() / "folder.log", old);
    WriteFile(LogsDir() / "quorv_20250222.log", "old");
    fs::last_write_time(LogsDir() / "quorv_20250222.log", std::chrono::file_clock::from_sys(old));

    auto logger = MakeLogger(temp_.path(), clock_);
    ASSERT_TRUE(logger->Initialize());

    EXPECT_FALSE(fs::exists(LogsDir() / "quorv_20250222.log"));
    for (const fs::path& kept : {outside / "target.log", outside / "folder" / "inner.log",
                                 LogsDir() / "link.log", LogsDir() / "folder.log"}) {
        // symlink_status checks that the link itself still exists; exists on the plain path would
        // follow it.
        EXPECT_TRUE(fs::exists(fs::symlink_status(kept))) << kept;
    }
    EXPECT_EQ(fs::file_size(outside / "target.log"), 3u * 1'048'576);
    // Neither link is counted either.
    EXPECT_THAT(ReadFile(DailyFile()),
                HasSubstr(InfoLine(clock_, "NativeLogger",
                                   "日志清理完成: 删除了 1 个文件，当前日志总大小: 0.00MB")));
}

// When the logs folder is itself a link, cleanup writes an error line, gives no summary and leaves
// the old file outside alone, while Initialize still succeeds.
TEST_F(NativeLoggerTest, CleanupLeavesALinkedLogFolderAlone) {
    const fs::path outside = temp_.path() / "outside";
    fs::create_directories(outside);
    WriteFile(outside / "quorv_20250222.log", "old");
    fs::last_write_time(outside / "quorv_20250222.log",
                        std::chrono::file_clock::from_sys(clock_.now() - 8 * kDay));
    fs::create_directories(LogsDir().parent_path());
    fs::create_directory_symlink(outside, LogsDir());

    auto logger = MakeLogger(temp_.path(), clock_);
    ASSERT_TRUE(logger->Initialize());

    EXPECT_TRUE(fs::exists(outside / "quorv_20250222.log"));
    const std::string log = ReadFile(DailyFile());
    EXPECT_THAT(log, HasSubstr("[ERROR] [NativeLogger] [E] 清理旧日志文件失败: "));
    EXPECT_THAT(log, Not(HasSubstr("日志清理完成")));
}
#endif

// Two threads share one logger and write 300 lines each of more than 4000 bytes, long enough that
// a write split in two would show; the multiset must match exactly.
TEST_F(NativeLoggerTest, ConcurrentWritersLeaveOnlyWholeLines) {
    auto logger = MakeLogger(temp_.path(), clock_);
    ASSERT_TRUE(logger->Initialize());
    const std::string init = ReadFile(DailyFile());
    constexpr int kLinesPerThread = 300;
    QuietStdout quiet;
    const auto message = [](int thread, int i) {
        return Join("T", std::to_string(thread), "-", std::to_string(i), " ",
                    std::string(4000 + 37 * (i % 50), static_cast<char>('a' + thread)));
    };
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < 2; ++t) {
            threads.emplace_back([&, t] {
                for (int i = 0; i < kLinesPerThread; ++i) {
                    logger->Info(message(t, i), "VpnManager");
                }
            });
        }
    }
    std::multiset<std::string> expected;
    for (int t = 0; t < 2; ++t) {
        for (int i = 0; i < kLinesPerThread; ++i) {
            expected.insert(InfoLine(clock_, "VpnManager", message(t, i)));
        }
    }
    // substr skips the start-up lines, which are not among the expected.
    const std::vector<std::string> lines = Lines(ReadFile(DailyFile()).substr(init.size()));
    EXPECT_EQ(std::multiset<std::string>(lines.begin(), lines.end()), expected);
}

// Each logger owns its own handle and lock, so nothing in the logger orders their writes.
TEST_F(NativeLoggerTest, TwoLoggersOnOneFileEachWithItsOwnHandleLeaveOnlyWholeLines) {
    // Two handles and two locks: only the append mode keeps the lines apart, as it does between
    // this log and the application's.
    if (RunningUnderWine()) {
        // These appends may interleave under emulation, which would make the result depend on the
        // platform.
        GTEST_SKIP() << "Wine does not keep appends from two handles apart";
    }
    auto first = MakeLogger(temp_.path(), clock_);
    auto second = MakeLogger(temp_.path(), clock_);
    ASSERT_TRUE(first->Initialize());
    ASSERT_TRUE(second->Initialize());
    const std::string init = ReadFile(DailyFile());
    constexpr int kLines = 300;
    const auto message = [](int who, int i) {
        return Join("W", std::to_string(who), "-", std::to_string(i), " ",
                    std::string(3000 + 61 * (i % 40), static_cast<char>('k' + who)));
    };
    {
        QuietStdout quiet;
        std::jthread a([&] {
            for (int i = 0; i < kLines; ++i) {
                first->Info(message(0, i), "Main");
            }
        });
        std::jthread b([&] {
            for (int i = 0; i < kLines; ++i) {
                second->Info(message(1, i), "sing-box");
            }
        });
    }
    std::multiset<std::string> expected;
    for (int i = 0; i < kLines; ++i) {
        expected.insert(InfoLine(clock_, "Main", message(0, i)));
        expected.insert(InfoLine(clock_, "sing-box", message(1, i)));
    }
    const std::vector<std::string> lines = Lines(ReadFile(DailyFile()).substr(init.size()));
    EXPECT_EQ(std::multiset<std::string>(lines.begin(), lines.end()), expected);
}

// ---------------------------------------------------------------------------------------------
// Two loggers on one folder, each rotating the shared file (the application's log does the same)

// A clock that moves one second on every reading, so that every rotation gets its own name.
NativeLogger::Clock TickingClock(system_clock::time_point start) {
    // The counter sits behind a shared_ptr, so all copies share it; each reading returns start
    // plus one more second, and since rotated names carry the seconds, no two rotations get the
    // same name.
    return [start, ticks = std::make_shared<std::atomic<int>>(0)] {
        return start + std::chrono::seconds(ticks->fetch_add(1));
    };
}

// A line without its time: "[INFO] [tag] [I] message". A line whose time is not where it
// belongs stays whole, so that a comparison shows it.
std::string Untimed(const std::string& line) {
    const std::string time = "[2025-03-02 09:05:07.000] ";
    // The timestamp is 23 characters inside brackets, so "] " sits at offset 24 and the prefix is
    // 26 characters; the literal is used only for its length.
    if (line.size() < time.size() || line[0] != '[' || line.compare(24, 2, "] ") != 0) {
        return line;
    }
    return line.substr(time.size());
}

struct FolderLines {
    // written holds callers' lines; rotated_to holds the paths named by rotation notices.
    std::multiset<std::string> written;  // everything but the logger's own lines
    std::vector<std::string> rotated_to;
};

// Every line of every file in the folder, checking that no file grew beyond bound.
FolderLines ReadFolder(const fs::path& folder, std::uintmax_t bound) {
    // The logger's own lines are left out of written, since their number depends on how many
    // rotations happened.
    const std::string own = "[INFO] [NativeLogger] [I] ";
    const std::string notice = own + "日志文件轮转: ";
    FolderLines result;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        EXPECT_LE(entry.file_size(), bound) << entry.path();
        for (const std::string& line : Lines(ReadFile(entry.path()))) {
            const std::string untimed = Untimed(line);
            // A rotation notice is kept apart because it carries the path of a file that must
            // exist.
            if (untimed.starts_with(notice)) {
                result.rotated_to.push_back(untimed.substr(notice.size()));
            } else if (!untimed.starts_with(own)) {
                result.written.insert(untimed);
            }
        }
    }
    return result;
}

class TwoLoggersTest : public NativeLoggerTest {
protected:
    // A 4 KiB limit makes rotations frequent with short lines.
    static constexpr std::uintmax_t kLimit = 4096;
    // Longer than any line these tests write, time and tag included.
    static constexpr std::uintmax_t kLongestLine = 320;

    std::unique_ptr<NativeLogger> MakeSmallLogger(const NativeLogger::Clock& clock) const {
        // The fourth constructor argument sets the size limit; the executable folder is empty, so
        // only the fake root is used.
        auto logger =
            std::make_unique<NativeLogger>([root = temp_.path()] { return root.string(); },
                                           [] { return std::string(); }, clock, kLimit);
        EXPECT_TRUE(logger->Initialize());
        return logger;
    }

    static std::string Message(char who, int n) {
        // Message('a', 7) is "a7 " followed by 20 + 7 * 7 = 69 letters 'a'; the fill runs from 20
        // to 223 characters.
        return Join(std::string(1, who), std::to_string(n), " ",
                    std::string(20 + 7 * (n % 30), who));
    }

    // Checks every line is in exactly one file, whole, and that every rotated file is there.
    void ExpectEveryLineOnce(const std::multiset<std::string>& expected) const {
        // A file grows past the limit by at most the lines both loggers write before a check.
        const std::uintmax_t bound =
            kLimit + 2 * NativeLogger::kRotationCheckInterval * kLongestLine;
        // The bound is 4096 + 2 * kRotationCheckInterval * 320 bytes.
        const FolderLines folder = ReadFolder(LogsDir(), bound);
        EXPECT_EQ(folder.written, expected);
        // At least four rotations show that both loggers really rotated under each other.
        EXPECT_GE(folder.rotated_to.size(), 4u);
        for (const std::string& rotated : folder.rotated_to) {
            // Each rotated path must still exist, so no rotation overwrote or removed another's
            // file.
            EXPECT_TRUE(fs::exists(fs::path(rotated))) << rotated;
        }
    }

    // Lines written after both loggers are done rotating land in the file of the day.
    void ExpectLaterLinesInTheCurrentFile(NativeLogger& first, NativeLogger& second) const {
        first.Info("first after", "Main");
        second.Info("second after", "Main");
        const std::string current = ReadFile(DailyFile());
        EXPECT_THAT(current, HasSubstr("[Main] [I] first after\n"));
        EXPECT_THAT(current, HasSubstr("[Main] [I] second after\n"));
    }
};

TEST_F(TwoLoggersTest, EachFollowsTheOthersRotation) {
    // One thread, so that it also runs where two handles' appends may interleave (Wine). The
    // second logger writes twice as often, so both reach their checks at different times and
    // each rotates the file the other is writing to.
    FakeClock clock(LocalTime(2025, 3, 2, 9, 5, 7));
    QuietStdout quiet;
    auto first = MakeSmallLogger(clock.function());
    auto second = MakeSmallLogger(clock.function());
    std::multiset<std::string> expected;
    const auto log = [&](NativeLogger& logger, std::string message) {
        logger.Info(message, "Main");
        expected.insert(Join("[INFO] [Main] [I] ", message));
        // A new second after each line gives every rotation its own name.
        clock.Set(clock.now() + std::chrono::seconds(1));
    };
    // 450 rounds write 1350 lines, 450 from first and 900 from second.
    for (int n = 0; n < 450; ++n) {
        log(*first, Message('a', n));
        log(*second, Message('b', 2 * n));
        log(*second, Message('b', 2 * n + 1));
    }
    ExpectEveryLineOnce(expected);
    ExpectLaterLinesInTheCurrentFile(*first, *second);
}

TEST_F(TwoLoggersTest, ConcurrentLoggersRotatingLoseNoLine) {
    if (RunningUnderWine()) {
        GTEST_SKIP() << "Wine does not keep appends from two handles apart";
    }
    // One ticking clock serves both loggers, so even rotations on two threads get different names.
    const NativeLogger::Clock clock = TickingClock(LocalTime(2025, 3, 2, 9, 5, 7));
    QuietStdout quiet;
    auto first = MakeSmallLogger(clock);
    auto second = MakeSmallLogger(clock);
    constexpr int kLines = 1000;
    {
        std::jthread a([&] {
            for (int n = 0; n < kLines; ++n) {
                first->Info(Message('a', n), "Main");
            }
        });
        std::jthread b([&] {
            for (int n = 0; n < kLines; ++n) {
                second->Info(Message('b', n), "Main");
            }
        });
    }
    // The expected set is built after the threads join.
    std::multiset<std::string> expected;
    for (int n = 0; n < kLines; ++n) {
        expected.insert(Join("[INFO] [Main] [I] ", Message('a', n)));
        expected.insert(Join("[INFO] [Main] [I] ", Message('b', n)));
    }
    ExpectEveryLineOnce(expected);
    ExpectLaterLinesInTheCurrentFile(*first, *second);
}

// ---------------------------------------------------------------------------------------------
// Folders and failures

TEST_F(NativeLoggerTest, MissingRoamingFolderFallsBackToTheExecutableFolder) {
    const fs::path exe_dir = temp_.path() / "exe";
    fs::create_directories(exe_dir);
    // With an empty roaming folder, logs go straight into exe_dir/logs, with no quorv_vasko level.
    auto logger = MakeLogger("", clock_, exe_dir.string());
    EXPECT_EQ(logger->GetAppSupportDirectory(), exe_dir.string());
    ASSERT_TRUE(logger->Initialize());
    EXPECT_EQ(fs::path(logger->log_file_path()), exe_dir / "logs" / "quorv_20250302.log");
}

TEST_F(NativeLoggerTest, UncreatableFolderLeavesConsoleOnlyLogging) {
    WriteFile(temp_.path() / "plain", "a regular file");
    const fs::path blocked = temp_.path() / "plain" / "sub";
    // The path lies under a regular file, so no folder can be made there and the fallback points
    // to the same place.
    auto logger = MakeLogger(blocked, clock_, blocked.string());

    testing::internal::CaptureStderr();
    EXPECT_FALSE(logger->Initialize());
    EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("NativeLogger: 初始化失败: "));

    testing::internal::CaptureStdout();
    logger->Error("still alive", "Main");
    // After the failed Initialize, lines still reach the console in the short form.
    EXPECT_THAT(testing::internal::GetCapturedStdout(), HasSubstr("[NativeLogger] still alive"));
}

TEST_F(NativeLoggerTest, NoFolderAtAllIsReported) {
    // With both folders empty there is nowhere to log, and Initialize reports that on standard
    // error.
    auto logger = MakeLogger("", clock_, "");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(logger->Initialize());
    EXPECT_THAT(testing::internal::GetCapturedStderr(),
                HasSubstr("NativeLogger: 无法获取应用支持目录"));
}

// Sets or clears an environment variable for the lifetime of the object.
class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        // An unset variable leaves old_ as nullopt, so the destructor unsets it again instead of
        // setting it to an empty string.
        if (const char* old = std::getenv(name)) {
            old_ = old;
        }
        Apply(value);
    }
    ~ScopedEnv() { Apply(old_); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    void Apply(const std::optional<std::string>& value) {
#ifdef _WIN32
        // An empty value removes the variable here, which is why nullopt maps to "".
        _putenv_s(name_.c_str(), value ? value->c_str() : "");
#else
        if (value) {
            setenv(name_.c_str(), value->c_str(), 1);
        } else {
            unsetenv(name_.c_str());
        }
#endif
    }

    std::string name_;
    std::optional<std::string> old_;
};

TEST_F(NativeLoggerTest, DefaultFolderEndsInQuorvVasko) {
    // On Linux the roaming folder follows APPDATA; keep the real one out of reach.
    ScopedEnv appdata("APPDATA", temp_.path().string());
    NativeLogger logger;
    const fs::path folder(logger.GetAppSupportDirectory());
    EXPECT_EQ(folder.filename(), "quorv_vasko");
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_FALSE(logger.GetExecutableDirectory().empty());
    EXPECT_TRUE(fs::is_directory(fs::path(logger.GetExecutableDirectory())));
}

#ifndef _WIN32
TEST_F(NativeLoggerTest, LinuxRoamingFolderFollowsTheEnvironment) {
    const std::string root = temp_.path().string();
    struct Case {
        std::optional<std::string> appdata, xdg, home;
        std::string expected;
    };
    // The cases fix the order: a non-empty APPDATA wins, an empty one is passed over for
    // XDG_DATA_HOME, and with neither set HOME/.local/share is used.
    const Case cases[] = {
        {root + "/a", root + "/x", root + "/h", root + "/a"},
        {"", root + "/x", root + "/h", root + "/x"},
        {std::nullopt, std::nullopt, root + "/h", root + "/h/.local/share"},
    };
    for (const Case& c : cases) {
        ScopedEnv appdata("APPDATA", c.appdata);
        ScopedEnv xdg("XDG_DATA_HOME", c.xdg);
        ScopedEnv home("HOME", c.home);
        EXPECT_EQ(platform::RoamingAppDataDirectory(), c.expected);
        EXPECT_EQ(NativeLogger().GetAppSupportDirectory(), c.expected + "/quorv_vasko");
    }
}
#endif

}  // namespace
}  // namespace quorv::host
