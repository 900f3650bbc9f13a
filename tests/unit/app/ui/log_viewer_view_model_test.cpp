#include <QCoro/QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFuture>
#include <QPromise>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <new>
#include <ostream>
#include <stdexcept>
#include <vector>

#include "app/ui/log_text_view.h"
#include "app/ui/log_viewer_view_model.h"
#include "tests/support/event_loop.h"
#include "tests/unit/app/account/log_capture.h"

namespace quorv::app::testing {
namespace {

// One read the test ends by hand, with a text or a failure.
struct PendingRead {
    QPromise<QString> promise;
    bool fail = false;
    bool ended = false;
};

class LogViewerViewModelTest : public ::testing::Test {
protected:
    LogViewerViewModel::Loader loader() {
        return [this]() -> QCoro::Task<QString> {
            auto read = std::make_shared<PendingRead>();
            read->promise.start();
            reads.push_back(read);
            const QFuture<QString> future = read->promise.future();
            co_await future;
            read->ended = true;
            if (read->fail) {
                throw std::runtime_error("log folder unreadable");
            }
            co_return future.result();
        };
    }

    // Ends the read and waits until its reader has returned (the page follows at once).
    static void finish(PendingRead& read, const QString& text, bool fail = false) {
        read.fail = fail;
        read.promise.addResult(text);
        read.promise.finish();
        ASSERT_TRUE(waitUntil([&] { return read.ended; }));
    }

    std::vector<std::shared_ptr<PendingRead>> reads;
};

TEST_F(LogViewerViewModelTest, LoadsOnCreationAndShowsTheText) {
    LogViewerViewModel model(loader());
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_TRUE(model.isLoading());
    EXPECT_FALSE(model.hasText());

    finish(*reads[0], QStringLiteral("[I] TIME: 2025-03-02T09:05:07.123 第一行\n"));

    EXPECT_FALSE(model.isLoading());
    EXPECT_TRUE(model.hasText());
    EXPECT_EQ(model.text(), QStringLiteral("[I] TIME: 2025-03-02T09:05:07.123 第一行\n"));
}

TEST_F(LogViewerViewModelTest, ReloadShowsProgressUntilTheNewTextArrives) {
    LogViewerViewModel model(loader());
    finish(*reads[0], QStringLiteral("old"));
    int changes = 0;
    QObject::connect(&model, &LogViewerViewModel::changed, [&] { ++changes; });

    model.reload();

    ASSERT_EQ(reads.size(), 2u);
    EXPECT_GE(changes, 1);
    EXPECT_TRUE(model.isLoading());
    finish(*reads[1], QStringLiteral("new"));
    EXPECT_FALSE(model.isLoading());
    EXPECT_EQ(model.text(), QStringLiteral("new"));
}

// A read that produced nothing shows as no text, and the page says nothing about it in the log.
struct EmptyOutcome {
    const char* name;
    bool fail;
};

void PrintTo(const EmptyOutcome& value, std::ostream* out) {
    *out << value.name;
}

class LogViewerEmptyTest : public LogViewerViewModelTest,
                           public ::testing::WithParamInterface<EmptyOutcome> {};

TEST_P(LogViewerEmptyTest, ShowsNoTextAndLogsNothing) {
    LogViewerViewModel model(loader());
    LogCapture log;
    finish(*reads[0], QString(), GetParam().fail);
    EXPECT_TRUE(log.take().isEmpty());
    EXPECT_FALSE(model.isLoading());
    EXPECT_FALSE(model.hasText());
    EXPECT_TRUE(model.text().isEmpty());
}

// A failed reload also drops the text of the read before it.
TEST_P(LogViewerEmptyTest, AfterAGoodReadDropsTheOldText) {
    LogViewerViewModel model(loader());
    finish(*reads[0], QStringLiteral("old"));
    model.reload();
    finish(*reads[1], QString(), GetParam().fail);
    EXPECT_FALSE(model.isLoading());
    EXPECT_FALSE(model.hasText());
}

INSTANTIATE_TEST_SUITE_P(Outcomes, LogViewerEmptyTest,
                         ::testing::Values(EmptyOutcome{"Throws", true},
                                           EmptyOutcome{"EmptyText", false}),
                         [](const auto& info) { return info.param.name; });

// Refresh pressed twice: whichever read ends first, the page ends with the newest read's text.
struct RaceOrder {
    const char* name;
    bool olderEndsFirst;
};

void PrintTo(const RaceOrder& value, std::ostream* out) {
    *out << value.name;
}

class LogViewerRaceTest : public LogViewerViewModelTest,
                          public ::testing::WithParamInterface<RaceOrder> {};

TEST_P(LogViewerRaceTest, TheMostRecentReadWins) {
    LogViewerViewModel model(loader());
    model.reload();
    ASSERT_EQ(reads.size(), 2u);
    PendingRead& older = *reads[0];
    PendingRead& newer = *reads[1];

    if (GetParam().olderEndsFirst) {
        finish(older, QStringLiteral("older"));
        EXPECT_TRUE(model.isLoading());
        EXPECT_FALSE(model.hasText());
        finish(newer, QStringLiteral("newer"));
    } else {
        finish(newer, QStringLiteral("newer"));
        finish(older, QStringLiteral("older"));
    }

    EXPECT_FALSE(model.isLoading());
    EXPECT_EQ(model.text(), QStringLiteral("newer"));
}

INSTANTIATE_TEST_SUITE_P(Orders, LogViewerRaceTest,
                         ::testing::Values(RaceOrder{"OlderEndsFirst", true},
                                           RaceOrder{"OlderEndsLast", false}),
                         [](const auto& info) { return info.param.name; });

// The page goes while its read runs. The model lives in a buffer of the test's own, which is
// filled with a pattern after the destructor: any write by the late read would change it.
TEST_F(LogViewerViewModelTest, ReadEndingAfterThePageIsGoneTouchesNothing) {
    alignas(LogViewerViewModel) std::byte storage[sizeof(LogViewerViewModel)];
    auto* model = new (storage) LogViewerViewModel(loader());
    model->reload();
    ASSERT_EQ(reads.size(), 2u);
    model->~LogViewerViewModel();
    const std::byte pattern{0xA5};
    std::fill(std::begin(storage), std::end(storage), pattern);

    LogCapture log;
    finish(*reads[1], QStringLiteral("late"));
    finish(*reads[0], QString(), true);

    EXPECT_TRUE(log.take().isEmpty());
    EXPECT_TRUE(std::all_of(std::begin(storage), std::end(storage),
                            [&](std::byte b) { return b == pattern; }));
}

// Without a loader of its own, the model reads the log folder through LoggerService.
TEST(LogViewerDefaultLoaderTest, ReadsTheLogFolder) {
    const QString folder = qEnvironmentVariable("APPDATA") + QStringLiteral("/quorv_vasko/logs");
    ASSERT_TRUE(QDir().mkpath(folder));
    QFile file(folder + QStringLiteral("/quorv_20250302.log"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[2025-03-02 09:05:07.003] [INFO] [VpnManager] I 默认读取\n");
    file.close();

    LogViewerViewModel model;
    ASSERT_TRUE(waitUntil([&] { return !model.isLoading(); }));

    EXPECT_TRUE(model.text().contains(QStringLiteral("[VpnManager] I 默认读取")));
    EXPECT_TRUE(model.text().contains(QStringLiteral("quorv_20250302.log")));
}

// --- The line index of the text view ---

struct IndexCase {
    const char* name;
    const char16_t* text;
    std::vector<const char16_t*> lines;
    int longest;
};

void PrintTo(const IndexCase& value, std::ostream* out) {
    *out << value.name;
}

class LogLineIndexTest : public ::testing::TestWithParam<IndexCase> {};

TEST_P(LogLineIndexTest, SplitsIntoLinesWithoutTheirBreaks) {
    const QString text = QString::fromUtf16(GetParam().text);
    const LogLineIndex index(text);
    QStringList lines;
    for (int i = 0; i < index.lineCount(); ++i) {
        lines.append(text.mid(index.start(i), index.length(i)));
    }
    QStringList expected;
    for (const char16_t* line : GetParam().lines) {
        expected.append(QString::fromUtf16(line));
    }
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(index.longestLine(), GetParam().longest);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, LogLineIndexTest,
    ::testing::Values(IndexCase{"Empty", u"", {u""}, 0},
                      IndexCase{"OneLineWithoutBreak", u"abc", {u"abc"}, 0},
                      IndexCase{"LastLineWithoutBreak", u"a\nbcd\nef", {u"a", u"bcd", u"ef"}, 1},
                      IndexCase{"TrailingBreak", u"ab\n", {u"ab", u""}, 0},
                      IndexCase{"OnlyBreaks", u"\n\n", {u"", u"", u""}, 0},
                      IndexCase{"Crlf", u"ab\r\n中文字\r\nc", {u"ab", u"中文字", u"c"}, 1},
                      IndexCase{"CrlfAtTheEnd", u"ab\r\n", {u"ab", u""}, 0},
                      IndexCase{"LoneCarriageReturnStays", u"a\rb\n\r\n", {u"a\rb", u"", u""}, 0},
                      IndexCase{"CarriageReturnAlone", u"\r", {u"\r"}, 0}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace quorv::app::testing
