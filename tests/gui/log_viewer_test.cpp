/*
 * Checks LogTextView on its own and the LogViewerPage.qml page built around it. LogTextViewTest
 * puts a 360 x 200 text view in a 400 x 300 offscreen window. Its tests set a text, then select by
 * position, by keys, or by mouse drags and clicks, or scroll it. The results are compared with
 * slice(), which works out the expected text from the lines alone, while pointOf() turns a text
 * position into a window point using the view's own row starts, font and scroll. LogViewerPageTest
 * empties and refills the log folder under APPDATA and creates the page, optionally with an
 * injected view model. It waits for loaded() before looking at text, menu or scroll bar, since the
 * page shows a busy item while it reads.
 */
#include <QtQml/qqmlextensionplugin.h>
#include <QClipboard>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <ostream>
#include <vector>

#include "app/ui/log_text_view.h"
#include "app/ui/log_viewer_view_model.h"
#include "tests/support/event_loop.h"
#include "tests/support/quick_items.h"

Q_IMPORT_QML_PLUGIN(QuorvdeskPlugin)

namespace quorv::app::testing {
namespace {

using Position = LogTextPosition;

// The text between two positions, worked out from the lines alone.
QString slice(const QString& text, Position from, Position to) {
    // Order does not matter: a backward pair is swapped first, so (1,3) to (0,39) gives the same
    // text as (0,39) to (1,3).
    if (to < from) {
        std::swap(from, to);
    }
    const QStringList lines = text.split(u'\n');
    // A position's offset is the length of every earlier line plus one for each '\n', plus the
    // column. Splitting on '\n' leaves any '\r' at the end of its line, so it is counted and kept
    // in the slice. For "ab\r\ncd", (1,1) gives 4 + 1 = 5, which is the 'd'. Positions must lie
    // inside the text, since nothing here clamps them.
    const auto offset = [&](Position at) {
        qsizetype result = 0;
        for (int i = 0; i < at.line; ++i) {
            result += lines[i].size() + 1;
        }
        return result + at.column;
    };
    return text.mid(offset(from), offset(to) - offset(from));
}

// Runs the event loop for a while, for checks that something does not happen.
void spin(std::chrono::milliseconds time) {
    QDeadlineTimer deadline(time);
    while (!deadline.hasExpired()) {
        // Each pass waits up to 5 ms for events instead of spinning hot, until the deadline has
        // passed.
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    }
}

void sendWheel(QQuickWindow& window, QPointF at, int angleY) {
    // There is no pixel delta, only an angle delta, where 120 is one wheel notch and a negative
    // value moves further into the text; the wheel test below measures one notch as three lines.
    QWheelEvent event(at, window.mapToGlobal(at), QPoint(), QPoint(0, angleY), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QGuiApplication::sendEvent(&window, &event);
}

// One text view alone in an offscreen window, smaller than the window so that a drag can leave
// it.
class LogTextViewTest : public ::testing::Test {
protected:
    // The view is parented to the window's content item, which deletes it. The window's 40 px to
    // the right and 100 px below the view give a drag room to leave it.
    LogTextViewTest() {
        view.resize(400, 300);
        textView = new LogTextView(view.contentItem());
        textView->setSize(QSizeF(360, 200));
        view.show();
    }

    // The window point over a column's left edge, in the middle of the row that holds it: the
    // last row of its line that starts at or before it.
    QPoint pointOf(Position at) const {
        // Example: with row starts {0, 40, 85} and column 50, upper_bound finds 85 and one step
        // back gives the row starting at 40, so x is the width of columns 40 to 49. A column
        // exactly at a row start lands at the left of that row, not at the end of the previous
        // one. The first start must not exceed the column.
        const std::vector<qsizetype> starts = textView->rowStarts(at.line);
        const auto row = std::upper_bound(starts.begin(), starts.end(), at.column) - 1;
        const QStringView line = textView->line(at.line);
        const qreal x = QFontMetricsF(textView->font())
                            .horizontalAdvance(line.mid(*row, at.column - *row).toString());
        const int rowIndex = textView->firstRowOf(at.line) + int(row - starts.begin());
        // Row positions count from the view's first row, so contentY is subtracted to give a point
        // in the scrolled view.
        const QPointF local(
            textView->padding() + x,
            textView->padding() + (rowIndex + 0.5) * textView->lineHeight() - textView->contentY());
        return textView->mapToScene(local).toPoint();
    }

    void drag(Position from, Position to) {
        const QPoint start = pointOf(from);
        const QPoint end = pointOf(to);
        QTest::mousePress(&view, Qt::LeftButton, {}, start);
        // The halfway move gives the view a motion between press and end, as a real drag has.
        QTest::mouseMove(&view, (start + end) / 2);
        QTest::mouseMove(&view, end);
        QTest::mouseRelease(&view, Qt::LeftButton, {}, end);
    }

    QQuickView view;
    LogTextView* textView;
};

// Mixes CRLF and LF endings, CJK and Latin text, and a last line with no break, so selections can
// cross each kind of ending.
const QString kMixed = QStringLiteral(
    "[I] TIME: 2025-03-02T09:05:07.123 开始连接 VPN\r\n"
    "中文中文中文中文abcdef\r\n"
    "日志文件路径: /home/user/日志/quorv_20250302.log\n"
    "最后一行没有换行");

// selectedText between two positions: the line breaks between them as they are in the text.
struct SelectionCase {
    // Shown as the test's name and in failure messages.
    const char* name;
    Position anchor;
    // The cursor is where the selection ends and may lie before the anchor.
    Position cursor;
    const char16_t* expected;
};

// gtest then prints a case by its name in failure messages rather than as raw bytes.
void PrintTo(const SelectionCase& value, std::ostream* out) {
    *out << value.name;
}

class LogTextSelectionTest : public LogTextViewTest,
                             public ::testing::WithParamInterface<SelectionCase> {};

TEST_P(LogTextSelectionTest, SelectedTextIsTheSliceOfTheText) {
    textView->setText(kMixed);
    textView->select(GetParam().anchor, GetParam().cursor);
    EXPECT_EQ(textView->selectedText(), QString::fromUtf16(GetParam().expected));
    // hasSelection() holds exactly when the expected text is not empty.
    EXPECT_EQ(textView->hasSelection(), !QString::fromUtf16(GetParam().expected).isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LogTextSelectionTest,
    ::testing::Values(SelectionCase{"AcrossCrlf", {0, 39}, {1, 3}, u"VPN\r\n中文中"},
                      SelectionCase{"Backwards", {1, 3}, {0, 39}, u"VPN\r\n中文中"},
                      SelectionCase{"OverThreeLines",
                                    {1, 8},
                                    {3, 2},
                                    u"abcdef\r\n日志文件路径: "
                                    u"/home/user/日志/quorv_20250302.log\n最后"},
                      SelectionCase{"InOneLine", {2, 19}, {2, 21}, u"日志"},
                      SelectionCase{"ToTheEndOfTheLastLine", {3, 4}, {3, 8}, u"没有换行"},
                      SelectionCase{"ClampedToTheText", {3, 6}, {99, 99}, u"换行"},
                      SelectionCase{"PastTheLineEndStopsBeforeTheBreak", {0, 39}, {0, 999}, u"VPN"},
                      SelectionCase{"Empty", {1, 2}, {1, 2}, u""}),
    [](const auto& info) { return info.param.name; });

TEST_F(LogTextViewTest, SelectAllAndCopyPutTheWholeTextOnTheClipboard) {
    textView->setText(kMixed);
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));

    // With nothing selected, copy() leaves the clipboard as it was.
    textView->copy();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("before"));

    textView->selectAll();
    // selectAll() gives back the text unchanged, "\r\n" included.
    EXPECT_EQ(textView->selectedText(), kMixed);
    textView->copy();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), kMixed);
}

TEST_F(LogTextViewTest, CtrlAThenCtrlCCopiesEverything) {
    textView->setText(kMixed);
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    textView->forceActiveFocus();
    // Key presses go to the item with active focus, which arrives only once the window is active,
    // hence the wait.
    ASSERT_TRUE(waitUntil([&] { return textView->hasActiveFocus(); }));

    QTest::keyClick(&view, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(&view, Qt::Key_C, Qt::ControlModifier);

    EXPECT_EQ(QGuiApplication::clipboard()->text(), kMixed);
}

// Lines wider than the view: a sing-box line with blanks, Chinese without any, a word longer than
// a row.
const QString kLong = QStringLiteral(
    "[2025-03-02 09:05:08.001] [INFO] [VpnManager] I sing-box output: inbound/tun[tun-in]: "
    "网卡 tun0 已启动，地址 172.18.0.1/30，路由 1.1.1.1 与 129.0.0.1 经由本网卡\n"
    "日志文件路径很长很长的中文没有空格一直写下去直到超过一行的宽度为止然后继续写更多中文\n"
    "C:/Users/alice/AppData/Roaming/quorv_vasko/logs/quorv_20250302_957.log/"
    "quorv_20250302_957.log/quorv_20250302_957.log/quorv_20250302_957.log");

// A real mouse drag: the hit row is found from y, the column from the measured widths of the
// row's prefixes, where a CJK glyph is wider than a Latin one.
struct DragCase {
    const char* name;
    Position from;
    Position to;
    // The line scrolled to the top first.
    int topLine;
};

void PrintTo(const DragCase& value, std::ostream* out) {
    *out << value.name;
}

class LogTextDragTest : public LogTextViewTest, public ::testing::WithParamInterface<DragCase> {};

// kMixed, the long lines (4 to 6), then short ones.
QString dragText() {
    QString text = kMixed + u'\n' + kLong;
    for (int i = 0; i < 40; ++i) {
        text += QStringLiteral("\n第%1行 line %1 中文和ASCII混合").arg(i);
    }
    return text;
}

TEST_P(LogTextDragTest, SelectsWhatTheMousePassedOver) {
    const QString text = dragText();
    textView->setText(text);
    const qreal top = textView->firstRowOf(GetParam().topLine) * textView->lineHeight();
    textView->setContentY(top);
    // The top line's first row is scrolled to the top. The assert makes sure the value was not
    // clamped, so pointOf() and the drag work from the expected scroll.
    ASSERT_EQ(textView->contentY(), top);

    drag(GetParam().from, GetParam().to);

    EXPECT_EQ(textView->selectedText(), slice(text, GetParam().from, GetParam().to));
    // A drag that stays inside the view leaves the scroll where it was.
    EXPECT_EQ(textView->contentY(), top);
}

INSTANTIATE_TEST_SUITE_P(
    Drags, LogTextDragTest,
    ::testing::Values(DragCase{"LatinToCjkLine", {0, 3}, {1, 5}, 0},
                      DragCase{"AfterEightCjkGlyphs", {1, 8}, {1, 10}, 0},
                      DragCase{"BackwardsOverThreeLines", {2, 30}, {0, 10}, 0},
                      DragCase{"IntoAMixedLine", {2, 9}, {3, 3}, 0},
                      DragCase{"ScrolledDown", {15, 2}, {17, 9}, 13},
                      DragCase{"DownTheRowsOfAWrappedLine", {4, 20}, {4, 120}, 4},
                      DragCase{"WithinWrappedChinese", {5, 3}, {5, 38}, 4},
                      DragCase{"BackwardsOverWrappedLines", {6, 100}, {4, 60}, 4},
                      DragCase{"IntoTheRowOfALongWord", {5, 30}, {6, 75}, 4}),
    [](const auto& info) { return info.param.name; });

// Every row of a line fits the width and the rows together are the line: nothing runs past the
// right edge, nothing is lost or doubled where a line wraps.
TEST_F(LogTextViewTest, LongLinesWrapIntoRowsThatFitTheWidth) {
    textView->setText(dragText());
    // The text width is the view's width less its padding on both sides.
    const qreal width = textView->width() - 2 * textView->padding();
    const QFontMetricsF metrics(textView->font());
    for (int line = 0; line < textView->lineCount(); ++line) {
        const std::vector<qsizetype> starts = textView->rowStarts(line);
        const QString whole = textView->line(line).toString();
        QString joined;
        for (size_t k = 0; k < starts.size(); ++k) {
            const qsizetype end = k + 1 < starts.size() ? starts[k + 1] : whole.size();
            const QString row = whole.mid(starts[k], end - starts[k]);
            // Trimmed, so a blank left at the end of a row where the line wraps does not count
            // against the width.
            EXPECT_LE(metrics.horizontalAdvance(row.trimmed()), width) << line << ": " << k;
            joined += row;
        }
        // The rows joined give back the line, so no character is dropped or repeated at a break.
        EXPECT_EQ(joined, whole);
        // firstRowOf() accepts one past the last line, so line + 1 works for the final line too.
        EXPECT_EQ(int(starts.size()), textView->firstRowOf(line + 1) - textView->firstRowOf(line));
    }
    for (const int line : {4, 5, 6}) {
        EXPECT_GE(textView->rowStarts(line).size(), 2u) << line;
    }
    EXPECT_EQ(textView->contentHeight(),
              textView->rowCount() * textView->lineHeight() + 2 * textView->padding());
}

// A big text: the first screen's rows are there when the text is, the others follow in slices
// that together count every line once, as one pass would.
TEST_F(LogTextViewTest, ABigTextCountsItsRowsInSlicesThatAddUp) {
    // Each copy of the 47 lines ends with a newline, and 4000 copies make a text whose rows are
    // counted in slices after setText().
    const QString lines = dragText() + u'\n';
    QString text;
    for (int i = 0; i < 4000; ++i) {
        text += lines;
    }
    textView->setText(text);
    // Right after setText() there are already more rows than fit in the view's height.
    EXPECT_GT(textView->rowCount(), int(textView->height() / textView->lineHeight()));
    qreal height = textView->contentHeight();
    // The EXPECT inside the wait records a failure whenever contentHeight shrinks between polls;
    // the wait ends once allRowsCounted() is true.
    ASSERT_TRUE(waitUntil([&] {
        EXPECT_GE(textView->contentHeight(), height);
        height = textView->contentHeight();
        return textView->allRowsCounted();
    }));

    int rows = 0;
    for (int line = 0; line < textView->lineCount(); ++line) {
        // Each line's first row must equal the row count of all earlier lines, as one pass over
        // the text would number them.
        ASSERT_EQ(textView->firstRowOf(line), rows) << line;
        rows += int(textView->rowStarts(line).size());
    }
    EXPECT_EQ(textView->rowCount(), rows);
    EXPECT_EQ(textView->contentHeight(), rows * textView->lineHeight() + 2 * textView->padding());
}

// Shift+click and double-click on the second row of a wrapped line hit the column under them.
TEST_F(LogTextViewTest, ShiftClickAndDoubleClickHitTheRowUnderThePointer) {
    const QString text = dragText();
    textView->setText(text);
    textView->setContentY(textView->firstRowOf(4) * textView->lineHeight());
    const std::vector<qsizetype> starts = textView->rowStarts(6);
    ASSERT_GE(starts.size(), 2u);

    QTest::mouseClick(&view, Qt::LeftButton, {}, pointOf({4, 5}));
    QTest::mouseClick(&view, Qt::LeftButton, Qt::ShiftModifier, pointOf({6, starts[1] + 3}));
    EXPECT_EQ(textView->selectedText(), slice(text, {4, 5}, {6, starts[1] + 3}));

    // "quorv_20250302_957" is one word; the second row starts within the path.
    const QString path = textView->line(6).toString();
    // The search starts at the second row's start, so it finds an occurrence at or after it, and
    // column word + 4 falls inside that word.
    const qsizetype word = path.indexOf(QStringLiteral("quorv_20250302_957"), starts[1]);
    ASSERT_GE(word, 0);
    QTest::mouseDClick(&view, Qt::LeftButton, {}, pointOf({6, word + 4}));
    EXPECT_EQ(textView->selectedText(), QStringLiteral("quorv_20250302_957"));
}

TEST_F(LogTextViewTest, DraggingPastTheBottomScrollsUntilReleased) {
    QString text;
    for (int i = 0; i < 200; ++i) {
        text += QStringLiteral("第%1行 line %1\n").arg(i);
    }
    textView->setText(text);
    // A 5 ms interval makes auto-scroll fast, so the wait below ends quickly.
    textView->setAutoScrollInterval(5);
    const int visibleLines = int(textView->height() / textView->lineHeight());
    const QPoint start = pointOf({1, 2});
    // This point is 40 px below the view's bottom edge: outside the view but still inside the 300
    // px window.
    const QPoint below = textView->mapToScene(QPointF(40, textView->height() + 40)).toPoint();

    QTest::mousePress(&view, Qt::LeftButton, {}, start);
    QTest::mouseMove(&view, below);
    // Holding the button there keeps scrolling until the selection's end is more than three
    // screens of lines down.
    ASSERT_TRUE(waitUntil([&] { return textView->selectionEnd().line > 3 * visibleLines; }));
    QTest::mouseRelease(&view, Qt::LeftButton, {}, below);
    const qreal releasedAt = textView->contentY();
    const Position end = textView->selectionEnd();
    // After the release, 50 ms of events must neither scroll further nor move the selection.
    spin(std::chrono::milliseconds(50));

    EXPECT_GT(releasedAt, 0);
    EXPECT_EQ(textView->contentY(), releasedAt);
    EXPECT_EQ(textView->selectionStart(), (Position{1, 2}));
    EXPECT_EQ(textView->selectionEnd(), end);
    EXPECT_EQ(textView->selectedText(), slice(text, {1, 2}, end));
}

TEST_F(LogTextViewTest, WheelScrollsWithinTheContentAndANewTextStartsAtTheTop) {
    QString text;
    for (int i = 0; i < 100; ++i) {
        text += QStringLiteral("line %1\n").arg(i);
    }
    textView->setText(text);
    const QPointF centre = textView->mapToScene(QPointF(100, 100));

    sendWheel(view, centre, -120);
    // One notch of 120 scrolls three lines.
    EXPECT_EQ(textView->contentY(), 3 * textView->lineHeight());
    for (int i = 0; i < 100; ++i) {
        sendWheel(view, centre, -120);
    }
    // A hundred more notches stop at the last screen, which is contentHeight minus height.
    EXPECT_EQ(textView->contentY(), textView->contentHeight() - textView->height());
    // A very large upward delta stops at 0.
    sendWheel(view, centre, 120 * 1000);
    EXPECT_EQ(textView->contentY(), 0);

    sendWheel(view, centre, -240);
    textView->selectAll();
    // After scrolling and selecting everything, a new text starts at the top with no selection.
    textView->setText(QStringLiteral("new\ntext"));
    EXPECT_EQ(textView->contentY(), 0);
    EXPECT_FALSE(textView->hasSelection());
    EXPECT_EQ(textView->lineCount(), 2);
}

// --- The page, as the settings page will push it ---

QString logFolder() {
    // The folder the page reads, under the APPDATA this process runs with.
    return qEnvironmentVariable("APPDATA") + QStringLiteral("/quorv_vasko/logs");
}

// WriteOnly replaces the file; Append adds to what the test wrote earlier.
void writeLog(const QString& name, const QByteArray& content, QIODevice::OpenMode mode) {
    QFile file(logFolder() + u'/' + name);
    ASSERT_TRUE(file.open(mode));
    ASSERT_EQ(file.write(content), content.size());
}

class LogViewerPageTest : public ::testing::Test {
protected:
    LogViewerPageTest() {
        // Every test starts from an empty log folder, so files from earlier tests do not show.
        QDir(logFolder()).removeRecursively();
        QDir().mkpath(logFolder());
        view.resize(420, 768);
    }

    // The page with its own view model, or with the one given.
    void open(LogViewerViewModel* model = nullptr) {
        QQmlComponent component(view.engine(),
                                QUrl(QStringLiteral("qrc:/Quorvdesk/LogViewerPage.qml")));
        ASSERT_TRUE(component.isReady()) << component.errorString().toStdString();
        // beginCreate() leaves the page unfinished, so an injected model is in place before
        // completeCreate() runs the page's completion handlers.
        QObject* created = component.beginCreate(view.rootContext());
        ASSERT_NE(created, nullptr) << component.errorString().toStdString();
        if (model != nullptr) {
            created->setProperty("model", QVariant::fromValue(model));
        }
        component.completeCreate();
        // The test owns the page; setParentItem() below only places it in the scene.
        page.reset(qobject_cast<QQuickItem*>(created));
        ASSERT_NE(page, nullptr);
        page->setParentItem(view.contentItem());
        page->setSize(QSizeF(420, 768));
        // Active focus on the page is what lets Escape and Ctrl+A and Ctrl+C reach it in the
        // tests.
        page->forceActiveFocus();
        view.show();
    }

    QQuickItem* item(const char* name) const {
        return page->findChild<QQuickItem*>(QString::fromLatin1(name));
    }
    LogTextView* textView() const {
        return page->findChild<LogTextView*>(QStringLiteral("logText"));
    }
    bool loaded() const { return !item("logBusy")->isVisible() && item("logArea")->isVisible(); }

    void tap(QQuickItem* target, Qt::MouseButton button = Qt::LeftButton) {
        ASSERT_NE(target, nullptr);
        tapCentre(view, target, button);
    }

    QQuickView view;
    // Outlives the page that shows it.
    std::unique_ptr<LogViewerViewModel> injected;
    // Declared after view and injected, so the page is destroyed first, before the model it shows
    // and before the window.
    std::unique_ptr<QQuickItem> page;
};

// Application lines with colour sequences; kAppLinesShown below is what is left once the page
// strips them.
const QByteArray kAppLines =
    "\x1b[38;5;12m[I]\x1b[0m TIME: 2025-03-02T09:05:07.123 LoggerService初始化成功\n"
    "\x1b[38;5;12m[I]\x1b[0m TIME: 2025-03-02T09:05:07.124 [Main] 所有服务初始化完成\n";
// kAppLines as the page shows and copies them.
const QString kAppLinesShown = QStringLiteral(
    "[I] TIME: 2025-03-02T09:05:07.123 LoggerService初始化成功\n"
    "[I] TIME: 2025-03-02T09:05:07.124 [Main] 所有服务初始化完成\n");
// Host lines end in "\r\n" and are expected on the page byte for byte, breaks included.
const QByteArray kHostLines =
    "[2025-03-02 09:05:08.001] [INFO] [VpnManager] I sing-box 已启动\r\n"
    "[2025-03-02 09:05:08.350] [ERROR] [VpnManager] E 等待网卡超时\r\n";

TEST_F(LogViewerPageTest, ShowsTheMergedLogFilesAtTheTop) {
    // Both files merge into one text that starts with the page's header line.
    writeLog(QStringLiteral("quorv_20250302.log"), kAppLines, QIODevice::WriteOnly);
    writeLog(QStringLiteral("quorv_20250301.log"), kHostLines, QIODevice::WriteOnly);
    open();
    ASSERT_TRUE(waitUntil([&] { return loaded(); }));

    LogTextView* text = textView();
    ASSERT_NE(text, nullptr);
    EXPECT_TRUE(text->isVisible());
    EXPECT_FALSE(item("logEmptyText")->isVisible());
    EXPECT_TRUE(text->text().startsWith(QStringLiteral("=== 完整日志内容 (合并原生与界面) ===\n")));
    EXPECT_TRUE(text->text().contains(kAppLinesShown));
    EXPECT_TRUE(text->text().contains(QString::fromUtf8(kHostLines)));
    EXPECT_EQ(item("logTitle")->property("text").toString(), QStringLiteral("日志"));
    EXPECT_EQ(text->contentY(), 0);

    QQuickItem* bar = item("logScrollBar");
    ASSERT_NE(bar, nullptr);
    EXPECT_TRUE(bar->isVisible());
    EXPECT_EQ(bar->property("policy").toInt(), 2);  // ScrollBar.AlwaysOn

    // The first lines are on screen: dark pixels in the text's top rows.
    const QImage frame = view.grabWindow();
    const QRect top =
        text->mapRectToScene(QRectF(0, 0, text->width(), 3 * text->lineHeight())).toRect();
    int dark = 0;
    // Counts pixels darker than mid-grey in the top three rows; more than 100 means text was drawn
    // there, not just a blank page.
    for (int y = top.top(); y < top.bottom(); ++y) {
        for (int x = top.left(); x < top.right(); ++x) {
            dark += qGray(frame.pixel(x, y)) < 128 ? 1 : 0;
        }
    }
    EXPECT_GT(dark, 100);
}

// The darkest grey of a region of the window: text is dark, the page white.
int darkest(const QImage& frame, QRect region) {
    // Bounds are inclusive, as QRect's bottom() and right() are, and an empty region gives 255.
    int result = 255;
    for (int y = region.top(); y <= region.bottom(); ++y) {
        for (int x = region.left(); x <= region.right(); ++x) {
            result = std::min(result, qGray(frame.pixel(x, y)));
        }
    }
    return result;
}

// Coloured application lines longer than the page is wide: on screen they wrap within the width
// without the sequences' boxes and "[38;5;12m", and what is copied is the same text.
TEST_F(LogViewerPageTest, LongColouredLinesWrapAndLoseTheirColourSequences) {
    const QByteArray lines =
        "\x1b[38;5;208m[W]\x1b[0m TIME: 2025-03-02T09:05:12.017 [VpnService] 健康检查超时，重试 "
        "1/3，上一次检查在 09:05:09.002 发出，没有收到 127.0.0.1:9095 的回答\n"
        "\x1b[38;5;196m[E]\x1b[0m TIME: 2025-03-02T09:05:20.884 [TrafficPanel] 获取流量数据失败:  "
        "ERROR: ws://127.0.0.1:9095/connections?token=0123456789abcdef0123456789abcdef\n";
    const QString shown = QStringLiteral(
        "[W] TIME: 2025-03-02T09:05:12.017 [VpnService] 健康检查超时，重试 1/3，上一次检查在 "
        "09:05:09.002 发出，没有收到 127.0.0.1:9095 的回答\n"
        "[E] TIME: 2025-03-02T09:05:20.884 [TrafficPanel] 获取流量数据失败:  ERROR: "
        "ws://127.0.0.1:9095/connections?token=0123456789abcdef0123456789abcdef\n");
    writeLog(QStringLiteral("quorv_20250302.log"), lines, QIODevice::WriteOnly);
    open();
    ASSERT_TRUE(waitUntil([&] { return loaded(); }));
    LogTextView* text = textView();

    ASSERT_TRUE(text->text().contains(shown));
    EXPECT_FALSE(text->text().contains(QChar(0x1B)));
    EXPECT_FALSE(text->text().contains(QStringLiteral("[38;5;")));
    // The number of line breaks before the shown text is the index of its first line.
    const int first = int(text->text().left(text->text().indexOf(shown)).count(u'\n'));
    // Only the left edge and the width are used; the height is left at 0.
    const QRectF textArea(text->padding(), 0, text->width() - 2 * text->padding(), 0);
    const QFontMetricsF metrics(text->font());
    for (const int line : {first, first + 1}) {
        const std::vector<qsizetype> starts = text->rowStarts(line);
        // Each of the two lines must wrap into at least three rows at this width.
        EXPECT_GE(starts.size(), 3u) << text->line(line).toString().toStdString();
        for (size_t k = 0; k < starts.size(); ++k) {
            const qsizetype end = k + 1 < starts.size() ? starts[k + 1] : text->line(line).size();
            const QString row = text->line(line).mid(starts[k], end - starts[k]).toString();
            EXPECT_LE(metrics.horizontalAdvance(row.trimmed()), textArea.width())
                << row.toStdString();
        }
    }

    // Each row of the wrapped lines has ink; the margin right of the rows has none.
    const QImage frame = view.grabWindow();
    // Counts every row of both lines, from the first line's first row up to the row after the
    // second line.
    const int rows = text->firstRowOf(first + 2) - text->firstRowOf(first);
    for (int row = 0; row < rows; ++row) {
        const qreal y = text->padding() + (text->firstRowOf(first) + row) * text->lineHeight();
        const QRect ink =
            text->mapRectToScene(QRectF(textArea.left(), y, textArea.width(), text->lineHeight()))
                .toRect();
        // Somewhere below 128 in a row means ink; above 200 everywhere in the right margin means
        // nothing was drawn past the text width.
        EXPECT_LT(darkest(frame, ink), 128) << row;
        // The margin starts one pixel right of the text area and spans the rest of the padding.
        const QRect margin = text->mapRectToScene(QRectF(textArea.right() + 1, y,
                                                         text->padding() - 1, text->lineHeight()))
                                 .toRect();
        EXPECT_GT(darkest(frame, margin), 200) << row;
    }
    EXPECT_EQ(text->contentHeight(), text->rowCount() * text->lineHeight() + 2 * text->padding());

    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    // Ctrl+A then Ctrl+C copies the text as shown, so the clipboard holds no escape characters
    // either.
    QTest::keyClick(&view, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(&view, Qt::Key_C, Qt::ControlModifier);
    const QString copied = QGuiApplication::clipboard()->text();
    EXPECT_TRUE(copied.contains(shown));
    EXPECT_FALSE(copied.contains(QChar(0x1B)));
}

TEST_F(LogViewerPageTest, RefreshShowsProgressThenTheNewText) {
    writeLog(QStringLiteral("quorv_20250302.log"), kAppLines, QIODevice::WriteOnly);
    open();
    ASSERT_TRUE(waitUntil([&] { return loaded(); }));
    const QByteArray added = "[2025-03-02 09:06:00.000] [INFO] [VpnManager] I 刷新后新增\n";
    writeLog(QStringLiteral("quorv_20250302.log"), added, QIODevice::Append);

    tap(item("logRefreshButton"));

    // Right after the tap, the busy indicator shows and the text area is hidden.
    EXPECT_TRUE(item("logBusy")->isVisible());
    EXPECT_FALSE(item("logArea")->isVisible());
    ASSERT_TRUE(waitUntil([&] { return loaded(); }));
    EXPECT_TRUE(textView()->text().contains(QString::fromUtf8(added)));
}

TEST_F(LogViewerPageTest, ANoTextReadShowsTheHint) {
    // Injected through open(). The reader yields an empty string, so the page shows its hint
    // instead of the text view.
    injected =
        std::make_unique<LogViewerViewModel>([]() -> QCoro::Task<QString> { co_return QString(); });
    open(injected.get());
    ASSERT_TRUE(waitUntil([&] { return loaded(); }));
    QQuickItem* hint = item("logEmptyText");
    ASSERT_NE(hint, nullptr);
    EXPECT_TRUE(hint->isVisible());
    EXPECT_EQ(hint->property("text").toString(), QStringLiteral("暂无日志"));
    EXPECT_FALSE(textView()->isVisible());
}

struct CloseCase {
    const char* name;
    bool byKey;
};

void PrintTo(const CloseCase& value, std::ostream* out) {
    *out << value.name;
}

class LogViewerCloseTest : public LogViewerPageTest,
                           public ::testing::WithParamInterface<CloseCase> {};

TEST_P(LogViewerCloseTest, AsksToBeClosed) {
    writeLog(QStringLiteral("quorv_20250302.log"), kAppLines, QIODevice::WriteOnly);
    open();
    ASSERT_TRUE(waitUntil([&] { return loaded(); }));
    QSignalSpy closes(page.get(), SIGNAL(closeRequested()));
    if (GetParam().byKey) {
        QTest::keyClick(&view, Qt::Key_Escape);
    } else {
        tap(item("logBackButton"));
    }
    // Exactly one closeRequested() for either way of closing.
    EXPECT_EQ(closes.count(), 1);
}

INSTANTIATE_TEST_SUITE_P(Ways, LogViewerCloseTest,
                         ::testing::Values(CloseCase{"BackButton", false},
                                           CloseCase{"EscapeKey", true}),
                         [](const auto& info) { return info.param.name; });

TEST_F(LogViewerPageTest, ContextMenuSelectsAllAndCopies) {
    writeLog(QStringLiteral("quorv_20250302.log"), kAppLines + kHostLines, QIODevice::WriteOnly);
    open();
    ASSERT_TRUE(waitUntil([&] { return loaded(); }));
    LogTextView* text = textView();
    QObject* menu = page->findChild<QObject*>(QStringLiteral("logContextMenu"));
    ASSERT_NE(menu, nullptr);
    QQuickItem* copyItem = menu->findChild<QQuickItem*>(QStringLiteral("logCopyItem"));
    QQuickItem* selectAllItem = menu->findChild<QQuickItem*>(QStringLiteral("logSelectAllItem"));
    ASSERT_NE(copyItem, nullptr);
    ASSERT_NE(selectAllItem, nullptr);
    EXPECT_EQ(copyItem->property("text").toString(), QStringLiteral("复制"));
    EXPECT_EQ(selectAllItem->property("text").toString(), QStringLiteral("全选"));

    tap(text, Qt::RightButton);
    ASSERT_TRUE(waitUntil([&] { return menu->property("opened").toBool(); }));
    // With nothing selected, the menu's copy item is disabled.
    EXPECT_FALSE(copyItem->isEnabled());
    tap(selectAllItem);
    ASSERT_TRUE(waitUntil([&] { return !menu->property("visible").toBool(); }));
    // Select all closes the menu and selects the whole text.
    EXPECT_EQ(text->selectedText(), text->text());

    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    tap(text, Qt::RightButton);
    ASSERT_TRUE(waitUntil([&] { return menu->property("opened").toBool(); }));
    // Now that there is a selection, copy is enabled and puts the whole text on the clipboard.
    EXPECT_TRUE(copyItem->isEnabled());
    tap(copyItem);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), text->text());
}

TEST_F(LogViewerPageTest, ScrollBarFollowsAndDrivesTheText) {
    QByteArray lines;
    for (int i = 0; i < 400; ++i) {
        lines +=
            "[2025-03-02 09:05:08.001] [INFO] [VpnManager] I 第" + QByteArray::number(i) + "行\n";
    }
    writeLog(QStringLiteral("quorv_20250302.log"), lines, QIODevice::WriteOnly);
    open();
    ASSERT_TRUE(waitUntil([&] { return loaded(); }));
    LogTextView* text = textView();
    QQuickItem* bar = item("logScrollBar");
    const auto barPosition = [&] { return bar->property("position").toReal(); };

    sendWheel(view, text->mapToScene(QPointF(100, 100)), -240);
    ASSERT_GT(text->contentY(), 0);
    // Two notches down; the bar's position is contentY as a fraction of contentHeight.
    EXPECT_NEAR(barPosition(), text->contentY() / text->contentHeight(), 1e-9);

    auto* handle = bar->property("contentItem").value<QQuickItem*>();
    ASSERT_NE(handle, nullptr);
    const QPoint grab =
        handle->mapToScene(QPointF(handle->width() / 2, handle->height() / 2)).toPoint();
    const qreal before = text->contentY();
    QTest::mousePress(&view, Qt::LeftButton, {}, grab);
    for (int step = 1; step <= 10; ++step) {
        QTest::mouseMove(&view, grab + QPoint(0, 20 * step));
    }
    QTest::mouseRelease(&view, Qt::LeftButton, {}, grab + QPoint(0, 200));

    // Dragging the handle's centre 200 px down in ten 20 px steps must scroll the text by more
    // than 100 px, and the text must keep matching the bar.
    EXPECT_GT(text->contentY(), before + 100);
    EXPECT_NEAR(text->contentY(), barPosition() * text->contentHeight(), 1e-6);
}

}  // namespace
}  // namespace quorv::app::testing
