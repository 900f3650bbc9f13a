/*
 * Tests for LoggerService, first its static formatting helpers and then the service working in a
 * temporary per-user folder chosen through APPDATA, HOME and XDG_DATA_HOME. The fixture installs a
 * clock that reads a shared time point, so every expected line can be rebuilt with formatLine.
 * Lines written before init reach only standard output, and init creates the folder, opens the
 * daily file and deletes old files. Later tests cover rotation above the size limit, reading every
 * log file merged into one text, and sharing the daily file with host::NativeLogger writing from
 * other threads. Other checks cover rotation done by both sides, owner-only permissions and
 * cleanup that never follows links.
 */
#include "app/services/logger_service.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "host/native_logger.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#endif

namespace quorv::app {
namespace {

using std::chrono::system_clock;
using testing::HasSubstr;
using testing::Not;

// The rotation threshold; a file rotates only when strictly larger than this.
constexpr qint64 kLimit = LoggerService::kMaxLogFileSize;

// QDateTime reads the date and time as local time, matching the local times in the expected
// strings; `extra` adds parts below a millisecond.
system_clock::time_point localTime(QDate date, QTime time, std::chrono::microseconds extra = {}) {
    return system_clock::time_point(
               std::chrono::milliseconds(QDateTime(date, time).toMSecsSinceEpoch())) +
           extra;
}

const QString kEsc = QStringLiteral("\x1b");

// Sets or clears an environment variable for the lifetime of the object.
class ScopedEnv {
public:
    // Saves any previous value first, so the destructor can put it back or unset the variable
    // again.
    ScopedEnv(const char* name, std::optional<QString> value) : _name(name) {
        if (qEnvironmentVariableIsSet(name)) {
            _old = qgetenv(name);
        }
        if (value) {
            qputenv(name, value->toUtf8());
        } else {
            qunsetenv(name);
        }
    }
    ~ScopedEnv() {
        // Restores the value found at construction, or removes the variable if there was none.
        if (_old) {
            qputenv(_name, *_old);
        } else {
            qunsetenv(_name);
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    // Kept as a pointer, so the name must outlive the object; every use passes a string literal.
    const char* _name;
    std::optional<QByteArray> _old;
};

// Runs fn with standard output captured and returns what it printed. Expectations stay outside:
// the test framework reports failures on standard output too.
template <typename Fn>
std::string captureStdout(Fn&& fn) {
    // Output printed before this call is not captured, so callers wrap only what they want
    // silenced or inspected.
    testing::internal::CaptureStdout();
    fn();
    return testing::internal::GetCapturedStdout();
}

QByteArray readFile(const QString& path) {
    // A missing or unreadable file reads as empty, so such a file compares equal to an empty
    // expectation.
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& content) {
    QFile file(path);
    // A fatal assertion here returns only from this helper; the calling test carries on.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(file.write(content), content.size());
}

void setModified(const QString& path, system_clock::time_point time) {
    QFile file(path);
    // The file is opened because setFileTime works on an open file; the time is floored to whole
    // milliseconds.
    ASSERT_TRUE(file.open(QIODevice::ReadWrite)) << path.toStdString();
    const auto msecs = std::chrono::floor<std::chrono::milliseconds>(time.time_since_epoch());
    ASSERT_TRUE(file.setFileTime(QDateTime::fromMSecsSinceEpoch(msecs.count()),
                                 QFileDevice::FileModificationTime));
}

QByteArray line(LogLevel level, const QString& message, system_clock::time_point time,
                const std::optional<QString>& error = std::nullopt) {
    // The expected form of a written line: the formatted text in UTF-8 and one newline.
    return LoggerService::formatLine(level, message, error, time).toUtf8() + '\n';
}

// who, n, a blank and length filler letters. Built by append: GCC 12 at -O3 warns falsely
// (-Wrestrict) on concatenated temporaries.
std::string numbered(char who, int n, size_t length) {
    std::string text(1, who);
    // Example: numbered('H', 5, 3) gives "H5 uuu", since 'H' is 72, 72 % 26 is 20 and 'a' + 20 is
    // 'u'.
    text.append(std::to_string(n)).append(1, ' ').append(length, char('a' + who % 26));
    return text;
}

template <typename Predicate>
bool waitUntil(Predicate predicate) {
    // Processes events in slices of at most 10 ms for up to 30 seconds, then reports the
    // predicate's final value, so a timeout shows up as false.
    QDeadlineTimer deadline(std::chrono::seconds(30));
    while (!predicate() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return predicate();
}

// ---------------------------------------------------------------------------------------------
// Pure formatting

TEST(LoggerServiceFormat, LabelsColoursAndErrorSuffix) {
    const auto time = localTime(QDate(2025, 3, 2), QTime(9, 5, 7, 123));
    const QString rest = QStringLiteral(" TIME: 2025-03-02T09:05:07.123 [VpnService] msg");
    struct Case {
        LogLevel level;
        std::optional<QString> error;
        QString expected;
    };
    // Debug carries no colour; info, warning and error wrap the label in colours 12, 208 and 196;
    // an error text adds "  ERROR: " after the message.
    const Case cases[] = {
        {LogLevel::debug, std::nullopt, QStringLiteral("[D]") + rest},
        {LogLevel::info, std::nullopt, kEsc + "[38;5;12m[I]" + kEsc + "[0m" + rest},
        {LogLevel::warning, std::nullopt, kEsc + "[38;5;208m[W]" + kEsc + "[0m" + rest},
        {LogLevel::error, QStringLiteral("boom"),
         kEsc + "[38;5;196m[E]" + kEsc + "[0m" + rest + "  ERROR: boom"},
        {LogLevel::error, std::nullopt, kEsc + "[38;5;196m[E]" + kEsc + "[0m" + rest},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(
            LoggerService::formatLine(c.level, QStringLiteral("[VpnService] msg"), c.error, time),
            c.expected);
    }
}

TEST(LoggerServiceFormat, MicrosecondsOnlyWhenNotZero) {
    const auto base = localTime(QDate(2025, 3, 2), QTime(9, 5, 7));
    struct Case {
        int micros;
        const char* expected;
    };
    // Microseconds that are whole milliseconds print three digits, as .123 or .000; any other
    // value prints all six.
    const Case cases[] = {
        {123'000, "2025-03-02T09:05:07.123"},    {123'456, "2025-03-02T09:05:07.123456"},
        {1, "2025-03-02T09:05:07.000001"},       {0, "2025-03-02T09:05:07.000"},
        {999'999, "2025-03-02T09:05:07.999999"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LoggerService::formatTime(base + std::chrono::microseconds(c.micros)),
                  QLatin1String(c.expected));
    }
    // Nanoseconds below a microsecond are cut.
    EXPECT_EQ(LoggerService::formatTime(base + std::chrono::nanoseconds(123'000'999)),
              QStringLiteral("2025-03-02T09:05:07.123"));
}

TEST(LoggerServiceFormat, FileNames) {
    const QDate day(2025, 3, 2);
    EXPECT_EQ(LoggerService::dailyFileName(localTime(day, QTime(23, 59, 59))),
              QStringLiteral("quorv_20250302.log"));
    struct Case {
        QTime time;
        const char* expected;
    };
    // The rotated name appends hour, minute and second each without a leading zero, so 9:05:07
    // gives _957 and 10:00:30 gives _10030.
    const Case cases[] = {
        {QTime(9, 5, 7), "quorv_20250302_957.log"},
        {QTime(23, 59, 59), "quorv_20250302_235959.log"},
        {QTime(0, 0, 0), "quorv_20250302_000.log"},
        {QTime(10, 0, 30), "quorv_20250302_10030.log"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LoggerService::rotatedFileName(localTime(day, c.time)),
                  QLatin1String(c.expected));
    }
}

TEST(LoggerServiceFormat, Sizes) {
    // The value divided by the unit with two decimals: 1536 / 1024 is 1.50, and 9 / 1024 is about
    // 0.0088, which rounds up to 0.01.
    EXPECT_EQ(LoggerService::formatSize(1536, 1024), QStringLiteral("1.50"));
    EXPECT_EQ(LoggerService::formatSize(0, 1024), QStringLiteral("0.00"));
    EXPECT_EQ(LoggerService::formatSize(9, 1024), QStringLiteral("0.01"));
    EXPECT_EQ(LoggerService::formatSize(3 * 1'048'576 / 2, 1'048'576), QStringLiteral("1.50"));
}

// ---------------------------------------------------------------------------------------------
// Service behaviour on a temporary per-user folder

class LoggerServiceTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(_temp.isValid());
        // The clock lambda shares _now, so setNow changes every later reading without installing a
        // new clock.
        LoggerService::resetForTesting([now = _now] { return *now; });
    }
    // Puts back the default state so that no test sees another's clock or open file.
    void TearDown() override { LoggerService::resetForTesting(); }

    // APPDATA points into the temporary folder, so the service's base folder is the app-data path
    // plus its own folder name.
    QString base() const { return _temp.path() + "/appdata/quorv_vasko"; }
    QString logDir() const { return base() + "/logs"; }
    QString dailyFile() const { return logDir() + "/quorv_20250302.log"; }
    system_clock::time_point now() const { return *_now; }
    void setNow(system_clock::time_point time) { *_now = time; }

    void init() {
        // waitFor drives the coroutine to its end; the capture keeps init's console lines out of
        // the test output.
        captureStdout([] { QCoro::waitFor(LoggerService::init()); });
    }
    void checkSize() {
        captureStdout([] { QCoro::waitFor(LoggerService::checkLogFileSize()); });
    }

    // Declared before the environment members, so its path exists when they are built, and they
    // restore the environment before it is removed.
    QTemporaryDir _temp;
    ScopedEnv _appData{"APPDATA", _temp.path() + "/appdata"};
    ScopedEnv _home{"HOME", _temp.path() + "/home"};
    // Unset, so that with APPDATA cleared the folder falls back to HOME.
    ScopedEnv _xdg{"XDG_DATA_HOME", std::nullopt};
    // Three milliseconds past the second: info lines start no size check.
    std::shared_ptr<system_clock::time_point> _now =
        std::make_shared<system_clock::time_point>(localTime(QDate(2025, 3, 2), QTime(9, 5, 7, 3)));
};

TEST_F(LoggerServiceTest, BaseFolderFollowsAppDataElseTheNativeLogFolder) {
    const QString root = _temp.path();
    struct Case {
        std::optional<QString> appData, xdg;
        QString expected;
    };
    const Case cases[] = {
        {root + "/a", root + "/x", root + "/a/quorv_vasko"},
        {QString(), root + "/x", root + "/x/quorv_vasko"},
        {std::nullopt, std::nullopt, root + "/home/.local/share/quorv_vasko"},
    };
    for (const Case& c : cases) {
        // These override the fixture's values for one iteration and restore them when it ends.
        ScopedEnv appData("APPDATA", c.appData);
        ScopedEnv xdg("XDG_DATA_HOME", c.xdg);
        const QString folder = QCoro::waitFor(LoggerService::getlogDir());
        EXPECT_EQ(folder, c.expected);
        EXPECT_EQ(folder.toStdString(), host::NativeLogger().GetAppSupportDirectory());
    }
}

TEST_F(LoggerServiceTest, BeforeInitLinesGoToStandardOutputOnly) {
    testing::internal::CaptureStdout();
    LoggerService::i(QStringLiteral("early"));
    // Writes with an explicit time, bypassing the level helpers.
    LoggerService::logger().write(LogLevel::warning, QStringLiteral("direct"), std::nullopt, now());
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, (line(LogLevel::info, "early", now()) + line(LogLevel::warning, "direct", now()))
                       .toStdString());
    // Nothing was created on disk, so lines before init are console-only.
    EXPECT_FALSE(QDir(base()).exists());
}

TEST_F(LoggerServiceTest, InitSetsUpTheDailyFileAndAppendsEveryLevel) {
    testing::internal::CaptureStdout();
    QCoro::waitFor(LoggerService::init());
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_THAT(
        out,
        HasSubstr(line(LogLevel::info, "windows日志：使用目录 " + base(), now()).toStdString()));
    EXPECT_THAT(out, HasSubstr(("日志目录: " + logDir() + "\n").toStdString()));

    captureStdout([] {
        LoggerService::d(QStringLiteral("debug"));
        LoggerService::w(QStringLiteral("warn"));
        LoggerService::e(QStringLiteral("plain error"));
        LoggerService::e(QStringLiteral("with error"), QStringLiteral("details"));
        LoggerService::e(QStringLiteral("with exception"), std::runtime_error("what"));
    });
    // The file starts with init's three lines, the last reporting 0 deleted files and 0.00MB; an
    // error text comes either from a string or from the exception's what().
    EXPECT_EQ(
        readFile(dailyFile()),
        line(LogLevel::info, "LoggerService初始化成功", now()) +
            line(LogLevel::info, "日志文件路径: " + dailyFile(), now()) +
            line(LogLevel::info, "日志清理完成: 删除了 0 个文件，当前日志总大小: 0.00MB", now()) +
            line(LogLevel::debug, "debug", now()) + line(LogLevel::warning, "warn", now()) +
            line(LogLevel::error, "plain error", now()) +
            line(LogLevel::error, "with error", now(), QStringLiteral("details")) +
            line(LogLevel::error, "with exception", now(), QStringLiteral("what")));
}

TEST_F(LoggerServiceTest, SecondInitOnTheSameDayAppends) {
    init();
    // Clearing the state lets init run again, and the second run must append to the same daily
    // file rather than truncate it.
    LoggerService::resetForTesting([now = _now] { return *now; });
    init();
    EXPECT_EQ(readFile(dailyFile()).count("LoggerService初始化成功"), 2);
}

TEST_F(LoggerServiceTest, UncreatableFolderFallsBackToTheConsole) {
    // A regular file where a folder is needed makes the log folder impossible to create.
    writeFile(_temp.path() + "/plain", "a regular file");
    ScopedEnv appData("APPDATA", _temp.path() + "/plain/sub");
    testing::internal::CaptureStdout();
    QCoro::waitFor(LoggerService::init());
    LoggerService::i(QStringLiteral("still logging"));
    QCoro::waitFor(LoggerService::checkLogFileSize());
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_THAT(out, HasSubstr("LoggerService初始化失败，使用控制台输出: "));
    EXPECT_THAT(out, HasSubstr(line(LogLevel::info, "still logging", now()).toStdString()));
    // With no file open, the size check reports no failure at all.
    EXPECT_THAT(out, Not(HasSubstr("检查日志文件大小失败")));
}

TEST_F(LoggerServiceTest, RotatesOnlyAboveFiftyMebibytesAndKeepsWritingAtTheNewEnd) {
    init();
    const QString rotated = logDir() + "/quorv_20250302_957.log";

    // Exactly at the limit nothing rotates.
    ASSERT_TRUE(QFile::resize(dailyFile(), kLimit));
    checkSize();
    EXPECT_FALSE(QFile::exists(rotated));
    EXPECT_EQ(QFileInfo(dailyFile()).size(), kLimit);

    // Taken before rotation, to show that the rotated file holds the old content from its start.
    const QByteArray head = readFile(dailyFile()).left(200);
    ASSERT_TRUE(QFile::resize(dailyFile(), kLimit + 1));
    checkSize();
    ASSERT_TRUE(QFile::exists(rotated));
    // One byte over the limit rotates; the rotated file, named _957 after 9:05:07, keeps the full
    // size.
    EXPECT_EQ(QFileInfo(rotated).size(), kLimit + 1);
    QFile copy(rotated);
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.read(200), head);

    // The emptied file is the one the writer goes on with, from its new start.
    captureStdout([] { LoggerService::i(QStringLiteral("after")); });
    EXPECT_EQ(readFile(dailyFile()), line(LogLevel::info, "日志文件轮转: " + rotated, now()) +
                                         line(LogLevel::info, "after", now()));
}

TEST_F(LoggerServiceTest, OverlappingChecksRotateOnce) {
    init();
    ASSERT_TRUE(QFile::resize(dailyFile(), kLimit + 1));
    captureStdout([] {
        // Both checks start before either is awaited, so they overlap.
        auto first = LoggerService::checkLogFileSize();
        auto second = LoggerService::checkLogFileSize();
        QCoro::waitFor(first);
        QCoro::waitFor(second);
    });
    // Only one rotation notice, and the rotated file keeps the full original size, so the second
    // check did not rotate the freshly emptied file over it.
    EXPECT_EQ(readFile(dailyFile()).count("日志文件轮转"), 1);
    EXPECT_EQ(QFileInfo(logDir() + "/quorv_20250302_957.log").size(), kLimit + 1);
}

TEST_F(LoggerServiceTest, InfoOnAWholeHundredOfMillisecondsStartsTheSizeCheck) {
    init();
    ASSERT_TRUE(QFile::resize(dailyFile(), kLimit + 1));
    // 200 ms is a whole hundred, so this info line starts a size check of its own in the
    // background.
    setNow(localTime(QDate(2025, 3, 2), QTime(9, 5, 8, 200)));
    bool rotated = false;
    captureStdout([&] {
        LoggerService::i(QStringLiteral("trigger"));
        rotated = waitUntil([&] { return readFile(dailyFile()).contains("日志文件轮转"); });
    });
    EXPECT_TRUE(rotated);
    // The rotated name comes from the clock at rotation time, 9:05:08, giving _958.
    EXPECT_TRUE(QFile::exists(logDir() + "/quorv_20250302_958.log"));
}

TEST_F(LoggerServiceTest, CleanupDeletesEveryOldFileWhateverItsName) {
    ASSERT_TRUE(QDir().mkpath(logDir() + "/archive"));
    struct File {
        const char* name;
        qint64 size;
        int ageDays;
        bool kept;
    };
    // Files 8 days old are deleted whatever their name or extension; the 6-day-old file stays.
    const File files[] = {
        {"quorv_20250222.log", 100, 8, false},
        {"notes.txt", 100, 8, false},
        {"OLD.LOG", 100, 8, false},
        {"quorv_20250224.log", 3 * 1'048'576 / 2, 6, true},
    };
    for (const File& f : files) {
        const QString path = logDir() + '/' + f.name;
        writeFile(path, "");
        ASSERT_TRUE(QFile::resize(path, f.size));
        setModified(path, now() - std::chrono::hours(24 * f.ageDays));
    }
    init();

    const QByteArray log = readFile(dailyFile());
    for (const File& f : files) {
        const QString path = logDir() + '/' + f.name;
        EXPECT_EQ(QFile::exists(path), f.kept) << f.name;
        EXPECT_EQ(log.contains(line(LogLevel::info, "删除旧日志文件: " + path, now())), !f.kept)
            << f.name;
    }
    // A subfolder is never deleted.
    EXPECT_TRUE(QDir(logDir() + "/archive").exists());
    // The 6-day-old file and the few lines of today's file.
    EXPECT_TRUE(log.contains(
        line(LogLevel::info, "日志清理完成: 删除了 3 个文件，当前日志总大小: 1.50MB", now())));
}

TEST_F(LoggerServiceTest, MergedContentNewestFirstWithSizes) {
    // With no log folder at all the merged read returns the no-files message.
    EXPECT_EQ(QCoro::waitFor(LoggerService::getAllLogContent()),
              QStringLiteral("没有找到日志文件"));

    ASSERT_TRUE(QDir().mkpath(logDir() + "/folder.log"));
    writeFile(logDir() + "/notes.txt", "x");
    writeFile(logDir() + "/SHOUT.LOG", "x");
    // A folder named like a log, a .txt file and an upper-case .LOG are not counted, so only
    // regular files ending in lower-case .log are read.
    EXPECT_EQ(QCoro::waitFor(LoggerService::getAllLogContent()),
              QStringLiteral("没有找到日志文件"));

    const QByteArray older = QByteArray(1535, 'o') + '\n';
    writeFile(logDir() + "/older.log", older);
    writeFile(logDir() + "/newer.log", "新 line\n");
    const auto real = system_clock::now();
    // Real times are used; only the order matters, and newer.log, an hour younger, comes first.
    setModified(logDir() + "/older.log", real - std::chrono::hours(2));
    setModified(logDir() + "/newer.log", real - std::chrono::hours(1));

    // Sizes are in KB: older.log is 1536 bytes, giving 1.50; newer.log is 9 bytes, with 新 taking
    // three in UTF-8, giving 0.01. Each section ends with two extra newlines.
    EXPECT_EQ(QCoro::waitFor(LoggerService::getAllLogContent()),
              QStringLiteral("=== 完整日志内容 (合并原生与界面) ===\n"
                             "日志文件数量: 2\n"
                             "\n"
                             "=== newer.log (0.01KB) ===\n"
                             "新 line\n\n\n"
                             "=== older.log (1.50KB) ===\n") +
                  QString::fromLatin1(older) + "\n\n");
}

TEST_F(LoggerServiceTest, MergedContentCopesWithOddFiles) {
    ASSERT_TRUE(QDir().mkpath(logDir()));
    writeFile(logDir() + "/empty.log", "");
    writeFile(logDir() + "/binary.log", QByteArray("before \xff\xfe\xc3\x28 after\n"));
    constexpr int kMany = 3000;
    for (int n = 0; n < kMany; ++n) {
        writeFile(logDir() + QStringLiteral("/many_%1.log").arg(n), "line\n");
    }
    const QString text = QCoro::waitFor(LoggerService::getAllLogContent());
    // Both odd files and all 3000 small ones are counted.
    EXPECT_TRUE(text.contains(QStringLiteral("日志文件数量: %1\n").arg(kMany + 2)));
    EXPECT_TRUE(text.contains(QStringLiteral("=== empty.log (0.00KB) ===\n\n\n")));
    EXPECT_TRUE(text.contains(QStringLiteral("before ")));
    EXPECT_TRUE(text.contains(QStringLiteral(" after\n")));
    // Invalid UTF-8 becomes U+FFFD while the text around it is kept.
    EXPECT_TRUE(text.contains(QChar(QChar::ReplacementCharacter)));
    EXPECT_EQ(text.count(QStringLiteral("=== many_")), kMany);
}

TEST_F(LoggerServiceTest, BothWritersLeaveOnlyWholeLines) {
    // The native logger finds the same app-data folder and uses the same clock, so both write the
    // same daily file.
    host::NativeLogger native([this] { return (_temp.path() + "/appdata").toStdString(); },
                              [] { return std::string(); }, [now = _now] { return *now; });
    bool initialized = false;
    captureStdout([&] {
        initialized = native.Initialize();
        QCoro::waitFor(LoggerService::init());
    });
    ASSERT_TRUE(initialized);
    ASSERT_EQ(QString::fromStdString(native.log_file_path()), dailyFile());
    const QByteArray before = readFile(dailyFile());

    constexpr int kLines = 300;
    // Payloads of 3000 to 6127 letters make lines long enough that writes cut into each other
    // would show.
    const auto payload = [](char who, int n) { return numbered(who, n, 3000 + 53 * (n % 60)); };
    const std::string stamp = host::NativeLogger::FormatTimestamp(now());
    std::multiset<QByteArray> expected;
    for (int n = 0; n < kLines; ++n) {
        for (char who : {'H', 'K'}) {
            expected.insert(QByteArray::fromStdString(host::NativeLogger::FormatLogLine(
                host::LogLevel::kInfo, stamp, "VpnManager", payload(who, n))));
        }
        expected.insert(
            line(LogLevel::debug, QString::fromStdString(payload('A', n)), now()).chopped(1));
    }
    captureStdout([&] {
        // Two host threads write while the main thread writes debug lines; the jthreads join
        // before the capture ends.
        std::vector<std::jthread> threads;
        for (char who : {'H', 'K'}) {
            threads.emplace_back([&, who] {
                for (int n = 0; n < kLines; ++n) {
                    native.Info(payload(who, n), "VpnManager");
                }
            });
        }
        for (int n = 0; n < kLines; ++n) {
            LoggerService::d(QString::fromStdString(payload('A', n)));
        }
    });
    // Only what was written after init; the empty last piece shows that the file ends with a
    // newline.
    const QList<QByteArray> lines = readFile(dailyFile()).mid(before.size()).split('\n');
    ASSERT_EQ(lines.back(), QByteArray());
    // A multiset ignores interleaving order but needs every line whole and present once.
    EXPECT_EQ(std::multiset<QByteArray>(lines.begin(), lines.end() - 1), expected);
}

// ---------------------------------------------------------------------------------------------
// Both sides rotating the shared file

// A line without its time, so that lines written at different times compare: "[D] message" for
// this side's debug lines, "[INFO] [tag] [I] message" for the host's. A line whose time is not
// where it belongs stays whole, so that a comparison shows it.
QByteArray untimed(const QByteArray& line) {
    const QByteArray debug = "[D] TIME: ";
    // The app's time follows "[D] TIME: " and is 23 characters long, then a blank.
    const qsizetype appTime = debug.size() + qsizetype(strlen("2025-03-02T10:10:00.000"));
    if (line.startsWith(debug) && line.size() > appTime && line[appTime] == ' ') {
        return "[D] " + line.mid(appTime + 1);
    }
    // The host's line starts with the time in brackets, 26 characters including "] ".
    const qsizetype hostTime = qsizetype(strlen("[2025-03-02 10:10:00.000] "));
    if (line.startsWith('[') && line.size() > hostTime && line.mid(hostTime - 2, 2) == "] ") {
        return line.mid(hostTime);
    }
    return line;
}

struct SharedFolder {
    // Both rotation notices and each logger's other info lines are left out, because their number
    // depends on timing.
    std::multiset<QByteArray> written;  // everything but the two logs' own lines
    QStringList rotatedByApp;
    QStringList rotatedByHost;
};

// Every line of every file in the folder, checking that no file grew beyond bound.
SharedFolder readSharedFolder(const QString& folder, qint64 bound) {
    const QByteArray notice = QStringLiteral("日志文件轮转: ").toUtf8();
    // The app's coloured info label followed by the time label.
    const QByteArray appInfo = "\x1b[38;5;12m[I]\x1b[0m TIME: ";
    // The host logger's own info lines, which include its rotation notices.
    const QByteArray hostOwn = "[INFO] [NativeLogger] [I] ";
    SharedFolder result;
    for (const QFileInfo& file : QDir(folder).entryInfoList(QDir::Files)) {
        // No file may have grown past the bound.
        EXPECT_LE(file.size(), bound) << file.fileName().toStdString();
        QList<QByteArray> lines = readFile(file.filePath()).split('\n');
        // Each file must end with a newline, which makes the last split piece empty.
        EXPECT_EQ(lines.takeLast(), QByteArray()) << file.fileName().toStdString();
        for (const QByteArray& text : lines) {
            const QByteArray bare = untimed(text);
            const qsizetype at = bare.indexOf(notice);
            if (bare.startsWith(appInfo) && at >= 0) {
                // The path after the notice is the file this side rotated to.
                result.rotatedByApp << QString::fromUtf8(bare.mid(at + notice.size()));
            } else if (bare.startsWith(hostOwn) && at >= 0) {
                result.rotatedByHost << QString::fromUtf8(bare.mid(at + notice.size()));
            } else if (!bare.startsWith(appInfo) && !bare.startsWith(hostOwn)) {
                result.written.insert(bare);
            }
        }
    }
    return result;
}

TEST_F(LoggerServiceTest, BothSidesRotatingLoseNoLineAndKeepLaterLinesInTheCurrentFile) {
    constexpr qint64 kSmallLimit = 4096;
    constexpr int kLines = 800;
    constexpr int kAppCheckEvery = 40;
    // One clock for both sides, a second further on every reading, so that every rotation gets
    // its own name; before 11:00 the names without leading zeros stay distinct too. One
    // millisecond past the second: info lines start no check of their own.
    const auto start = localTime(QDate(2025, 3, 2), QTime(10, 10, 0, 1));
    const auto ticks = std::make_shared<std::atomic<int>>(0);
    const LoggerService::Clock clock = [start, ticks] {
        return start + std::chrono::seconds(ticks->fetch_add(1));
    };
    // Both sides get a 4096-byte limit, so rotation happens often during the run.
    LoggerService::resetForTesting(clock, kSmallLimit);
    host::NativeLogger native([this] { return (_temp.path() + "/appdata").toStdString(); },
                              [] { return std::string(); }, clock, kSmallLimit);
    // Payloads of 20 to 223 letters.
    const auto payload = [](char who, int n) { return numbered(who, n, 20 + 7 * (n % 30)); };
    captureStdout([&] {
        ASSERT_TRUE(native.Initialize());
        QCoro::waitFor(LoggerService::init());
        std::jthread hostWriter([&] {
            for (int n = 0; n < kLines; ++n) {
                native.Info(payload('H', n), "VpnManager");
            }
        });
        for (int n = 0; n < kLines; ++n) {
            LoggerService::d(QString::fromStdString(payload('A', n)));
            // The app checks after every 40th line: n = 39, 79, ...
            if (n % kAppCheckEvery == kAppCheckEvery - 1) {
                QCoro::waitFor(LoggerService::checkLogFileSize());
            }
        }
    });
    // 2990 seconds after 10:10:00 is 10:59:50, still before 11:00.
    ASSERT_LT(ticks->load(), 2990) << "rotated names may repeat";

    std::multiset<QByteArray> expected;
    for (int n = 0; n < kLines; ++n) {
        expected.insert("[INFO] [VpnManager] [I] " + QByteArray::fromStdString(payload('H', n)));
        expected.insert("[D] " + QByteArray::fromStdString(payload('A', n)));
    }
    // A file grows past the limit by at most what both sides write before one of them checks.
    constexpr qint64 kLongestLine = 320;
    // The limit plus the lines both sides may write between checks, each counted at 320 bytes; the
    // longest real line, a host line with a 223-letter payload, is under 300.
    const qint64 bound =
        kSmallLimit +
        (host::NativeLogger::kRotationCheckInterval + kAppCheckEvery + 8) * kLongestLine;
    const SharedFolder folder = readSharedFolder(logDir(), bound);
    // Every line of both writers appears once across the daily and rotated files.
    EXPECT_EQ(folder.written, expected);
    EXPECT_FALSE(folder.rotatedByApp.isEmpty());
    EXPECT_FALSE(folder.rotatedByHost.isEmpty());
    for (const QString& rotated : folder.rotatedByApp + folder.rotatedByHost) {
        EXPECT_TRUE(QFile::exists(rotated)) << rotated.toStdString();
    }

    captureStdout([&] {
        // After all the rotations both sides still write to the daily file, not to a rotated one.
        native.Info("host after", "VpnManager");
        LoggerService::d(QStringLiteral("app after"));
    });
    const QByteArray current = readFile(dailyFile());
    EXPECT_TRUE(current.contains("[VpnManager] [I] host after\n"));
    EXPECT_TRUE(current.contains(" app after\n"));
}

#ifndef _WIN32
mode_t modeOf(const QString& path) {
    struct stat info {};
    // lstat reports on a link itself; the mask keeps the permission bits.
    EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &info), 0) << path.toStdString();
    return info.st_mode & 07777;
}

// Sets the modification time of a link itself, not of what it points to.
void ageLink(const QString& link, system_clock::time_point time) {
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
    // Whole seconds only; AT_SYMLINK_NOFOLLOW changes the link's own time rather than its
    // target's.
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(
        ::utimensat(AT_FDCWD, QFile::encodeName(link).constData(), times, AT_SYMLINK_NOFOLLOW), 0)
        << link.toStdString();
}

TEST_F(LoggerServiceTest, FoldersAndFilesItCreatesAreOwnerOnly) {
    // Under the usual mask, which would leave group and others able to read. A limit of one
    // byte makes the first check rotate, so that the writer makes the file a second time.
    const mode_t oldMask = ::umask(022);
    // A limit of one byte makes the first check rotate.
    LoggerService::resetForTesting([now = _now] { return *now; }, 1);
    init();
    checkSize();
    // This write makes the daily file again after rotation, so its mode is that of a second
    // creation.
    captureStdout([] { LoggerService::d(QStringLiteral("after")); });
    ::umask(oldMask);

    const QString rotated = logDir() + "/quorv_20250302_957.log";
    ASSERT_TRUE(QFile::exists(rotated));
    // Folders are 0700 and files 0600 even though the mask would allow group and others to read.
    const std::pair<QString, mode_t> expected[] = {
        {_temp.path() + "/appdata", 0700},
        {base(), 0700},
        {logDir(), 0700},
        {dailyFile(), 0600},
        {rotated, 0600},
    };
    for (const auto& [path, mode] : expected) {
        EXPECT_EQ(modeOf(path), mode) << path.toStdString();
    }
}

TEST_F(LoggerServiceTest, CleanupNeverGoesThroughALink) {
    // Old files outside the folder, reachable through links inside it.
    const QString outside = _temp.path() + "/outside";
    const auto old = now() - std::chrono::hours(24 * 8);
    ASSERT_TRUE(QDir().mkpath(outside + "/folder"));
    ASSERT_TRUE(QDir().mkpath(logDir()));
    for (const QString& file : {outside + "/target.txt", outside + "/folder/inner.log"}) {
        writeFile(file, "");
        ASSERT_TRUE(QFile::resize(file, 3 * 1'048'576));
        setModified(file, old);
    }
    ASSERT_TRUE(QFile::link(outside + "/target.txt", logDir() + "/link.txt"));
    ASSERT_TRUE(QFile::link(outside + "/folder", logDir() + "/folder"));
    ageLink(logDir() + "/link.txt", old);
    ageLink(logDir() + "/folder", old);
    writeFile(logDir() + "/old.txt", "old");
    setModified(logDir() + "/old.txt", old);

    init();

    // The old regular file inside the folder is deleted.
    EXPECT_FALSE(QFile::exists(logDir() + "/old.txt"));
    for (const QString& kept : {outside + "/target.txt", outside + "/folder/inner.log",
                                logDir() + "/link.txt", logDir() + "/folder"}) {
        // exists() follows a link, so isSymLink keeps a link counted when its target check fails.
        EXPECT_TRUE(QFileInfo(kept).exists() || QFileInfo(kept).isSymLink()) << kept.toStdString();
    }
    // The link's target is untouched, neither deleted nor truncated.
    EXPECT_EQ(QFileInfo(outside + "/target.txt").size(), 3 * 1'048'576);
    // Neither link is counted either.
    EXPECT_TRUE(
        readFile(dailyFile())
            .contains(line(LogLevel::info, "日志清理完成: 删除了 1 个文件，当前日志总大小: 0.00MB",
                           now())));
}

TEST_F(LoggerServiceTest, CleanupLeavesALinkedLogFolderAlone) {
    const QString outside = _temp.path() + "/outside";
    ASSERT_TRUE(QDir().mkpath(outside));
    writeFile(outside + "/old.log", "old");
    setModified(outside + "/old.log", now() - std::chrono::hours(24 * 8));
    ASSERT_TRUE(QDir().mkpath(base()));
    // The log folder itself is a link to a folder outside.
    ASSERT_TRUE(QFile::link(outside, logDir()));

    init();

    EXPECT_TRUE(QFile::exists(outside + "/old.log"));
    const QByteArray log = readFile(dailyFile());
    // Cleanup reports a failure instead of deleting through the linked folder, and writes no
    // completion line.
    EXPECT_TRUE(log.contains("清理旧日志文件失败: ")) << log.toStdString();
    EXPECT_FALSE(log.contains("日志清理完成"));
}
#endif

}  // namespace
}  // namespace quorv::app
