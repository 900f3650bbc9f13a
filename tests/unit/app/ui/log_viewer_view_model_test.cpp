/*
 * Tests LogViewerViewModel with a loader whose reads the test ends by hand. It covers the first
 * load, reload, empty and failed reads, races between overlapping reads, a read outliving the
 * model, colour code removal and the default loader. It then tests withoutTerminalSequences,
 * logRowEnd with a fixed-width advance function, and LogLineIndex line splitting. Each PendingRead
 * holds a read open until finish() adds a result and waits for the reader to resume.
 */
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
    // Set before the result is added, so the reader throws instead of returning.
    bool fail = false;
    // Set by the reader once its await resumes; finish() waits for it.
    bool ended = false;
};

class LogViewerViewModelTest : public ::testing::Test {
protected:
    LogViewerViewModel::Loader loader() {
        // Each call opens a fresh pending read and appends it to reads, so reads[i] is the i-th
        // read the model started.
        return [this]() -> QCoro::Task<QString> {
            auto read = std::make_shared<PendingRead>();
            read->promise.start();
            reads.push_back(read);
            const QFuture<QString> future = read->promise.future();
            co_await future;
            read->ended = true;
            if (read->fail) {
                // Thrown after the await, so a failed read looks like a loader that threw.
                throw std::runtime_error("log folder unreadable");
            }
            co_return future.result();
        };
    }

    // Ends the read and waits until its reader has returned (the page follows at once).
    static void finish(PendingRead& read, const QString& text, bool fail = false) {
        read.fail = fail;
        // A result is added even for a failing read, and the promise must finish for the await to
        // resume.
        read.promise.addResult(text);
        read.promise.finish();
        // The await resumes through the event loop, so the read is over only when ended turns
        // true.
        ASSERT_TRUE(waitUntil([&] { return read.ended; }));
    }

    std::vector<std::shared_ptr<PendingRead>> reads;
};

TEST_F(LogViewerViewModelTest, LoadsOnCreationAndShowsTheText) {
    LogViewerViewModel model(loader());
    // The constructor starts the first read at once.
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

    // Reload starts a second read and signals the loading state.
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

// Gives the parameter a readable name in gtest output.
void PrintTo(const EmptyOutcome& value, std::ostream* out) {
    *out << value.name;
}

class LogViewerEmptyTest : public LogViewerViewModelTest,
                           public ::testing::WithParamInterface<EmptyOutcome> {};

TEST_P(LogViewerEmptyTest, ShowsNoTextAndLogsNothing) {
    LogViewerViewModel model(loader());
    LogCapture log;
    // An empty text and a throw both end with no text and no log line.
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
        // The older read's text is discarded while the newer read still runs.
        EXPECT_TRUE(model.isLoading());
        EXPECT_FALSE(model.hasText());
        finish(newer, QStringLiteral("newer"));
    } else {
        finish(newer, QStringLiteral("newer"));
        // The older read ending late must not overwrite the newer text.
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
    // Placement new puts the model in storage, so the test can inspect those bytes after calling
    // the destructor by hand.
    auto* model = new (storage) LogViewerViewModel(loader());
    model->reload();
    ASSERT_EQ(reads.size(), 2u);
    model->~LogViewerViewModel();
    const std::byte pattern{0xA5};
    std::fill(std::begin(storage), std::end(storage), pattern);

    LogCapture log;
    // Both reads end after destruction, one with text and one failing; neither may log or write
    // into storage.
    finish(*reads[1], QStringLiteral("late"));
    finish(*reads[0], QString(), true);

    EXPECT_TRUE(log.take().isEmpty());
    EXPECT_TRUE(std::all_of(std::begin(storage), std::end(storage),
                            [&](std::byte b) { return b == pattern; }));
}

// The files keep the colour sequences of the level labels; the page shows the text without them.
TEST_F(LogViewerViewModelTest, ShowsTheTextWithoutColourSequences) {
    LogViewerViewModel model(loader());
    finish(*reads[0],
           QStringLiteral("\x1b[38;5;12m[I]\x1b[0m TIME: 2025-03-02T09:05:07.123 第一行\n"
                          "[D] TIME: 2025-03-02T09:05:07.124 第二行\n"));
    EXPECT_EQ(model.text(), QStringLiteral("[I] TIME: 2025-03-02T09:05:07.123 第一行\n"
                                           "[D] TIME: 2025-03-02T09:05:07.124 第二行\n"));
}

// Without a loader of its own, the model reads the log folder through LoggerService.
TEST(LogViewerDefaultLoaderTest, ReadsTheLogFolder) {
    // The default loader reads the logs folder under APPDATA, so the test writes one dated file
    // there.
    const QString folder = qEnvironmentVariable("APPDATA") + QStringLiteral("/quorv_vasko/logs");
    ASSERT_TRUE(QDir().mkpath(folder));
    QFile file(folder + QStringLiteral("/quorv_20250302.log"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[2025-03-02 09:05:07.003] [INFO] [VpnManager] I 默认读取\n");
    file.close();

    LogViewerViewModel model;
    ASSERT_TRUE(waitUntil([&] { return !model.isLoading(); }));

    EXPECT_TRUE(model.text().contains(QStringLiteral("[VpnManager] I 默认读取")));
    // The text also names the file it came from.
    EXPECT_TRUE(model.text().contains(QStringLiteral("quorv_20250302.log")));
}

// --- Terminal sequences ---

struct SequenceCase {
    const char* name;
    const char16_t* text;
    const char16_t* shown;
};

void PrintTo(const SequenceCase& value, std::ostream* out) {
    *out << value.name;
}

// Escape sequences made of ESC, '[', parameters and a final letter are removed whole. A lone
// escape, or one at the end, loses only the escape. An unfinished sequence drops only the escape
// and keeps the rest, line break included.
class TerminalSequenceTest : public ::testing::TestWithParam<SequenceCase> {};

TEST_P(TerminalSequenceTest, DropsTheSequencesAndKeepsTheRest) {
    EXPECT_EQ(withoutTerminalSequences(QString::fromUtf16(GetParam().text)),
              QString::fromUtf16(GetParam().shown));
}

INSTANTIATE_TEST_SUITE_P(
    Texts, TerminalSequenceTest,
    ::testing::Values(
        SequenceCase{"ColouredLabels",
                     u"\x1b[38;5;12m[I]\x1b[0m TIME: 09:05 开始\r\n"
                     u"\x1b[38;5;208m[W]\x1b[0m 重试\n\x1b[38;5;196m[E]\x1b[0m 失败  ERROR: x",
                     u"[I] TIME: 09:05 开始\r\n[W] 重试\n[E] 失败  ERROR: x"},
        SequenceCase{"NoSequence", u"[D] TIME: 09:05 [Main] 中文", u"[D] TIME: 09:05 [Main] 中文"},
        SequenceCase{"Empty", u"", u""},
        SequenceCase{"OtherControlSequences", u"\x1b[1;31mbold\x1b[K\x1b[?25l.", u"bold."},
        SequenceCase{"BackToBack", u"\x1b[0m\x1b[38;5;12m中\x1b[0m", u"中"},
        SequenceCase{"LoneEscape", u"a\x1b(Bb", u"a(Bb"},
        SequenceCase{"EscapeAtTheEnd", u"abc\x1b", u"abc"},
        SequenceCase{"UnfinishedKeepsTheLineBreak", u"x\x1b[38;5\ny", u"x[38;5\ny"},
        SequenceCase{"UnfinishedAtTheEnd", u"x\x1b[38;5;", u"x[38;5;"}),
    [](const auto& info) { return info.param.name; });

// In place only when nobody else holds the text: the files' text stays as it was read.
TEST(TerminalSequenceSharingTest, LeavesAnotherHoldersTextAlone) {
    const QString read = QStringLiteral("\x1b[38;5;12m[I]\x1b[0m TIME: 09:05 开始");
    QString shown = read;
    // The move hands over shown's reference, but read still shares the same buffer, so the
    // function must detach before editing.
    shown = withoutTerminalSequences(std::move(shown));
    EXPECT_EQ(shown, QStringLiteral("[I] TIME: 09:05 开始"));
    EXPECT_EQ(read, QStringLiteral("\x1b[38;5;12m[I]\x1b[0m TIME: 09:05 开始"));
}

// --- Rows: where a line wraps ---

// Every character one unit wide, CJK and emoji two.
qreal fakeAdvance(QStringView line, qsizetype at, qsizetype* size) {
    *size = line[at].isHighSurrogate() ? 2 : 1;
    // A high surrogate steps over its pair as one character. Any unit at or above 0x2E80,
    // surrogates included, is two wide, so an emoji counts 2.
    return line[at].unicode() >= 0x2E80 ? 2 : 1;
}

struct RowCase {
    const char* name;
    const char16_t* line;
    qreal width;
    std::vector<const char16_t*> rows;
};

void PrintTo(const RowCase& value, std::ostream* out) {
    *out << value.name;
}

class LogRowEndTest : public ::testing::TestWithParam<RowCase> {};

TEST_P(LogRowEndTest, SplitsTheLineIntoRows) {
    const QString line = QString::fromUtf16(GetParam().line);
    QStringList rows;
    qsizetype start = 0;
    do {
        // logRowEnd returns the index just past the row that begins at start.
        const qsizetype end = logRowEnd(line, start, GetParam().width, fakeAdvance);
        rows.append(line.mid(start, end - start));
        // Only an empty line has an empty row.
        if (end == start) {
            break;
        }
        start = end;
    } while (start < line.size());
    QStringList expected;
    for (const char16_t* row : GetParam().rows) {
        expected.append(QString::fromUtf16(row));
    }
    EXPECT_EQ(rows, expected);
}

// Traces at width 10: "abc defgh ijk lm" breaks after the blank at index 9. "abcdefg中xyz" reaches
// 9 with 中 and xyz cannot all fit, so it breaks after the CJK character. "abcdefghi😀x" is 9 wide
// and the emoji would make it 11, so the pair moves whole. At width 1 each row still takes one
// character.
INSTANTIATE_TEST_SUITE_P(
    Lines, LogRowEndTest,
    ::testing::Values(
        RowCase{"Empty", u"", 10, {u""}}, RowCase{"Fits", u"abc def", 10, {u"abc def"}},
        RowCase{"ExactlyTheWidth", u"abcdefghij", 10, {u"abcdefghij"}},
        RowCase{"AfterTheLastBlankThatFits", u"abc defgh ijk lm", 10, {u"abc defgh ", u"ijk lm"}},
        RowCase{"BlanksHangPastTheWidth", u"abcdefghij   k", 10, {u"abcdefghij   ", u"k"}},
        RowCase{"ALongWordAnywhere",
                u"ab cdefghijklmnopqrstuvwxyz",
                10,
                {u"ab ", u"cdefghijkl", u"mnopqrstuv", u"wxyz"}},
        RowCase{"BetweenAnyTwoCjk", u"中文中文中文中文", 10, {u"中文中文中", u"文中文"}},
        RowCase{"BeforeACjkThatDoesNotFit", u"ab defghi中文", 10, {u"ab defghi", u"中文"}},
        RowCase{"AfterACjkThatFits", u"abcdefg中xyz", 10, {u"abcdefg中", u"xyz"}},
        RowCase{"NeverInsideASurrogatePair", u"abcdefghi😀x", 10, {u"abcdefghi", u"😀x"}},
        RowCase{"OneCharacterEvenWhenWider", u"中a😀", 1, {u"中", u"a", u"😀"}}),
    [](const auto& info) { return info.param.name; });

// --- The line index of the text view ---

struct IndexCase {
    const char* name;
    const char16_t* text;
    std::vector<const char16_t*> lines;
};

void PrintTo(const IndexCase& value, std::ostream* out) {
    *out << value.name;
}

class LogLineIndexTest : public ::testing::TestWithParam<IndexCase> {};

TEST_P(LogLineIndexTest, SplitsIntoLinesWithoutTheirBreaks) {
    const QString text = QString::fromUtf16(GetParam().text);
    // Lines split at \n, and a \r just before it is dropped while a lone \r stays. A trailing
    // break, or an empty text, yields an empty last line, so there is always at least one line.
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
}

INSTANTIATE_TEST_SUITE_P(
    Texts, LogLineIndexTest,
    ::testing::Values(IndexCase{"Empty", u"", {u""}},
                      IndexCase{"OneLineWithoutBreak", u"abc", {u"abc"}},
                      IndexCase{"LastLineWithoutBreak", u"a\nbcd\nef", {u"a", u"bcd", u"ef"}},
                      IndexCase{"TrailingBreak", u"ab\n", {u"ab", u""}},
                      IndexCase{"OnlyBreaks", u"\n\n", {u"", u"", u""}},
                      IndexCase{"Crlf", u"ab\r\n中文字\r\nc", {u"ab", u"中文字", u"c"}},
                      IndexCase{"CrlfAtTheEnd", u"ab\r\n", {u"ab", u""}},
                      IndexCase{"LoneCarriageReturnStays", u"a\rb\n\r\n", {u"a\rb", u"", u""}},
                      IndexCase{"CarriageReturnAlone", u"\r", {u"\r"}}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace quorv::app::testing
