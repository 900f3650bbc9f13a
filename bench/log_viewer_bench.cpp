// The log page with 50 MiB of log files, offscreen in software: time from page creation to the
// first frame with text (the read, then dropping the colour sequences, our line index, the rows of
// every line wrapped at the page's width, and paint), the cost of a frame while scrolling and
// while selecting with the mouse, select-all + copy, and memory. For comparison, a plain QML
// TextEdit wrapping 1 and 5 MiB.
// Usage: quorv_bench_log_viewer (all parts, each in a child process), or
// quorv_bench_log_viewer read|page|textedit <MiB> for one part.
#include <QtQml/qqmlextensionplugin.h>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMouseEvent>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTemporaryDir>
#include <QWheelEvent>

#include <QCoro/QCoroTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include "app/services/logger_service.h"
#include "app/ui/log_text_view.h"
#include "app/ui/log_viewer_view_model.h"
#include "tests/support/event_loop.h"
#include "tests/support/private_environment.h"

// Registers the statically linked QML plugin with the engine, so that the qrc URL of
// LogViewerPage.qml in benchPage can be loaded.
Q_IMPORT_QML_PLUGIN(QuorvdeskPlugin)

namespace {

using quorv::app::LogLineIndex;
using quorv::app::LogTextView;
using quorv::app::LogViewerViewModel;

// The size of one generated block and the unit of every size argument, so 50 becomes 52,428,800
// bytes.
constexpr qint64 kMiB = 1024 * 1024;

// Converts the timer's nanoseconds to fractional milliseconds, so 1,500,000 ns becomes 1.5.
double ms(const QElapsedTimer& timer) {
    return double(timer.nsecsElapsed()) / 1e6;
}

// Reading 50 MiB on a loaded machine may take minutes.
bool waitUntil(const std::function<bool()>& condition) {
    // The shared helper gives up after five minutes. Its result is ignored by every caller here,
    // so a timed-out wait simply lets the printing go on with whatever values exist by then.
    return quorv::app::testing::waitUntil(condition, std::chrono::minutes(5));
}

// Resident and peak resident memory in MiB, from /proc/self/status.
struct Memory {
    // Both fields stay 0 when the status file cannot be opened or lacks the key.
    double rss = 0;
    double peak = 0;
};

// Scans every line of the status file and keeps the value of each of the two keys. If a key is
// absent, its field keeps its default of 0.
Memory memory() {
    QFile status(QStringLiteral("/proc/self/status"));
    Memory result;
    if (!status.open(QIODevice::ReadOnly)) {
        return result;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        const auto kib = [&](const char* key) {
            // Skips the key, trims, takes the first space-separated token and divides by 1024. For
            // example, "VmRSS:   204800 kB" gives "204800", which is 200 MiB.
            return line.mid(qstrlen(key)).trimmed().split(' ').value(0).toDouble() / 1024;
        };
        if (line.startsWith("VmRSS:")) {
            result.rss = kib("VmRSS:");
        } else if (line.startsWith("VmHWM:")) {
            result.peak = kib("VmHWM:");
        }
    }
    return result;
}

// Lines like those of LoggerService (coloured label, TIME) and of the host's NativeLogger, with
// Chinese and ASCII mixed and now and then a long sing-box line.
class LogLines {
public:
    // The counter is raised before use, so the first line has n_ = 1. The time is derived from the
    // counter, not the clock. For example, n_ = 3661 gives hours 10+1%14 = 11, minutes 10+61%50 =
    // 21, seconds 10+11 = 21 and milliseconds 100+61 = 161, so "11:21:21.161". Seconds and minutes
    // cycle with period 50, so they stay within 10 to 59.
    QByteArray next() {
        ++n_;
        const QByteArray time =
            QByteArray::number(10 + n_ / 3600 % 14) + ':' + QByteArray::number(10 + n_ / 60 % 50) +
            ':' + QByteArray::number(10 + n_ % 50) + '.' + QByteArray::number(100 + n_ % 900);
        // Seven shapes in turn, so each recurs every seven lines. Cases 0, 2 and 4 start with
        // colour sequences, which the page later drops.
        switch (n_ % 7) {
            case 0:
                return "\x1b[38;5;12m[I]\x1b[0m TIME: 2025-03-02T" + time +
                       " [TrafficPanel] ✅ 流量数据获取已启动 上传: " + QByteArray::number(n_ * 17) +
                       "B 下载: " + QByteArray::number(n_ * 131) + "B\n";
            case 1:
                return "[2025-03-02 " + time +
                       "] [INFO] [VpnManager] I sing-box output: +0800 2025-03-02 " + time +
                       " INFO [" + QByteArray::number(n_) +
                       " 12ms] outbound/vless[proxy]: outbound connection to www.example" +
                       QByteArray::number(n_ % 97) + ".com:443\n";
            case 2:
                return "\x1b[38;5;208m[W]\x1b[0m TIME: 2025-03-02T" + time +
                       " [VpnService] 健康检查超时，重试 " + QByteArray::number(n_ % 3 + 1) +
                       "/3\n";
            case 3:
                return "[2025-03-02 " + time + "] [ERROR] [VpnManager] E 读取 sing-box 输出失败: " +
                       "Broken pipe (errno 32)\n";
            case 4:
                return "\x1b[38;5;196m[E]\x1b[0m TIME: 2025-03-02T" + time +
                       " [TrafficPanel] ❌ 获取流量数据失败:  ERROR: connection refused\n";
            case 5:
                // Only when n_ is 5 modulo both 7 and 500, that is n_ = 5, 3505, 7005 and so on,
                // once every 3500 lines, does a 2000-byte line appear.
                if (n_ % 500 == 5) {
                    return "[2025-03-02 " + time +
                           "] [INFO] [VpnManager] I config: " + QByteArray(2000, 'x') + "\n";
                }
                return "[D] TIME: 2025-03-02T" + time + " [Main] 服务状态检查 ok\n";
            default:
                return "[2025-03-02 " + time + "] [INFO] [NativeLogger] I 日志文件路径: " +
                       "C:/Users/alice/AppData/Roaming/quorv_vasko/logs/quorv_20250302.log\n";
        }
    }

    // Appends whole lines until the size reaches at least the requested bytes, so the block may
    // overshoot by up to one line. The extra 4096 reserved bytes cover even the 2000-character
    // line. A request of zero or less returns an empty array.
    QByteArray block(qint64 bytes) {
        QByteArray result;
        result.reserve(bytes + 4096);
        while (result.size() < bytes) {
            result += next();
        }
        return result;
    }

private:
    qint64 n_ = 0;
};

// Empties and recreates the folder, then writes two files from one LogLines, so the numbering
// continues from the first file into the second. For 50 MiB the first file gets 30 MiB and the
// second 20 MiB. It returns false on the first failed open or short write.
bool writeLogs(const QString& folder, qint64 bytes) {
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    LogLines lines;
    // Most of it in the day's file, the rest in a rotated one.
    const qint64 parts[] = {bytes * 3 / 5, bytes - bytes * 3 / 5};
    const char* names[] = {"quorv_20250302.log", "quorv_20250301_213044.log"};
    for (int f = 0; f < 2; ++f) {
        QFile file(folder + u'/' + QLatin1String(names[f]));
        if (!file.open(QIODevice::WriteOnly)) {
            return false;
        }
        // Each block asks for at most 1 MiB, but may overshoot by a line. The loop therefore
        // counts the bytes actually written, and a file can end a little larger than its part.
        for (qint64 written = 0; written < parts[f];) {
            const QByteArray block = lines.block(std::min(kMiB, parts[f] - written));
            if (file.write(block) != block.size()) {
                return false;
            }
            written += block.size();
        }
    }
    return true;
}

// Frame times in milliseconds. over16 counts the frames that took longer than 16 ms.
struct Stats {
    double median = 0;
    double p95 = 0;
    double max = 0;
    int over16 = 0;
};

// Sorts its own copy and picks by index, so it expects at least one value. With 200 values the
// median is element 100, the 95th percentile is element 190 and the max is the last.
Stats stats(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const auto over = std::count_if(values.begin(), values.end(), [](double v) { return v > 16; });
    return {values[values.size() / 2], values[values.size() * 95 / 100], values.back(), int(over)};
}

// "median 0.71 ms, 95 % 1.20 ms, max 9.39 ms, 0 over 16 ms"
void printStats(const Stats& stats) {
    std::printf("median %.2f ms, 95 %% %.2f ms, max %.2f ms, %d over 16 ms\n", stats.median,
                stats.p95, stats.max, stats.over16);
}

// The frame cost of each scroll step: move, then render one frame synchronously.
Stats scrollFrames(QQuickView& view, const std::function<void(int)>& step, int steps) {
    // Each step's time covers the step's own work plus one synchronous render by grabWindow, whose
    // image is discarded.
    std::vector<double> frames;
    for (int i = 0; i < steps; ++i) {
        QElapsedTimer timer;
        timer.start();
        step(i);
        view.grabWindow();
        frames.push_back(ms(timer));
    }
    return stats(frames);
}

// The left button pressed, moved with or released at a point of the window.
void sendMouse(QQuickView& view, QEvent::Type type, QPointF at) {
    // A press carries Left as button and held, a move carries no button but Left held (a drag),
    // and a release carries Left as button with nothing held. The event is delivered synchronously
    // to the window.
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    const Qt::MouseButtons held =
        type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, at, at, view.mapToGlobal(at), button, held, Qt::NoModifier);
    QGuiApplication::sendEvent(&view, &event);
}

// The read and each step of ours alone, warm cache (the files were just written).
void benchRead(const QString& logFolder, qint64 mib) {
    // Times the pipeline's stages one by one on freshly written files. It stops early, printing a
    // message, if the files cannot be written.
    std::printf("== the read and each step after it alone, %lld MiB of log files ==\n",
                static_cast<long long>(mib));
    if (!writeLogs(logFolder, mib * kMiB)) {
        std::printf("cannot write the log files\n");
        return;
    }
    QElapsedTimer timer;
    timer.start();
    QString content = QCoro::waitFor(quorv::app::LoggerService::getAllLogContent());
    std::printf("read alone (getAllLogContent): %.0f ms, %lld characters\n", ms(timer),
                static_cast<long long>(content.size()));
    // As on the page: once the reader's helpers are gone, the text is ours alone and changes in
    // place.
    for (int i = 0; i < 200 && !content.isDetached(); ++i) {
        QCoro::waitFor(QCoro::sleepFor(std::chrono::milliseconds(1)));
    }
    std::printf("text held by the reader still: %s\n", content.isDetached() ? "no" : "yes");
    timer.start();
    // The text is moved in, so when the loop above succeeded the function receives the only
    // reference to it.
    content = quorv::app::withoutTerminalSequences(std::move(content));
    std::printf("colour sequences dropped: %.1f ms, %lld characters left\n", ms(timer),
                static_cast<long long>(content.size()));
    timer.start();
    const LogLineIndex index(content);
    std::printf("line index alone: %.1f ms, %d lines\n", ms(timer), index.lineCount());
    // A text view as wide as the page's: the first screen's rows at once, the rest in slices.
    for (const qreal width : {qreal(406), qreal(906)}) {
        LogTextView view;
        view.setSize(QSizeF(width, 700));
        timer.start();
        view.setText(content);
        const double first = ms(timer);
        const int firstRows = view.rowCount();
        waitUntil([&] { return view.allRowsCounted(); });
        std::printf(
            "rows at %.0f px: text set with %d rows counted in %.1f ms, all %d rows after %.0f "
            "ms\n",
            width - 2 * view.padding(), firstRows, first, view.rowCount(), ms(timer));
    }
    const Memory after = memory();
    std::printf("memory: resident %.0f MiB, peak %.0f MiB\n\n", after.rss, after.peak);
}

// Connects the frame handler before creating the page, so no frame is missed. It then records, all
// from the same start, the text arriving, the first frame after it, and all rows counted. After
// that it measures scrolling, wheel, drag selection, select-all with copy, and memory.
void benchPage(const QString& logFolder, qint64 mib) {
    std::printf("== LogViewerPage, %lld MiB of log files ==\n", static_cast<long long>(mib));
    if (!writeLogs(logFolder, mib * kMiB)) {
        std::printf("cannot write the log files\n");
        return;
    }
    const Memory start = memory();
    std::printf("memory before the page: resident %.0f MiB\n", start.rss);

    QQuickView view;
    view.resize(420, 768);
    view.show();
    QElapsedTimer sinceCreation;
    // -1 means not reached yet. The frame handler only records a frame once textSet is set, so a
    // frame of the empty page does not count.
    double textSet = -1;
    double firstFrame = -1;
    QObject::connect(&view, &QQuickWindow::frameSwapped, [&] {
        if (textSet >= 0 && firstFrame < 0) {
            firstFrame = ms(sinceCreation);
        }
    });
    QQmlComponent component(view.engine(),
                            QUrl(QStringLiteral("qrc:/Quorvdesk/LogViewerPage.qml")));
    sinceCreation.start();
    // Declared after the view, so the page is destroyed before the view and engine it came from.
    std::unique_ptr<QQuickItem> page(qobject_cast<QQuickItem*>(component.create()));
    if (!page) {
        std::printf("page failed: %s\n", qPrintable(component.errorString()));
        return;
    }
    std::printf("page creation itself (QML, the read starts in it): %.0f ms\n", ms(sinceCreation));
    page->setParentItem(view.contentItem());
    page->setSize(QSizeF(420, 768));
    auto* model = page->property("model").value<LogViewerViewModel*>();
    // The page's own binding hands the text to the view before this runs.
    QObject::connect(model, &LogViewerViewModel::changed, [&] {
        if (textSet < 0 && !model->isLoading()) {
            textSet = ms(sinceCreation);
        }
    });
    // If the wait times out, firstFrame stays -1 and is printed as such.
    waitUntil([&] { return firstFrame >= 0; });
    auto* text = page->findChild<LogTextView*>(QStringLiteral("logText"));
    std::printf(
        "page creation -> text in the view (read, colour sequences dropped, line index, rows of "
        "the first screen): %.0f ms\n",
        textSet);
    std::printf(
        "page creation -> first frame with text: %.0f ms (first paint + render: %.0f ms after "
        "the text)\n",
        firstFrame, firstFrame - textSet);
    waitUntil([&] { return text->allRowsCounted(); });
    std::printf("page creation -> all %d lines counted as %d rows (in slices): %.0f ms\n",
                text->lineCount(), text->rowCount(), ms(sinceCreation));
    const Memory loaded = memory();
    std::printf("memory with the page loaded: resident %.0f MiB, peak %.0f MiB\n", loaded.rss,
                loaded.peak);

    const int steps = 200;
    // The scrollable range split evenly. With a content height of 100,000 and a view height of
    // 700, each jump is 496.5 px, and step i sets (i+1) jumps, so step 199 lands at the bottom.
    const qreal jump = (text->contentHeight() - text->height()) / steps;
    const Stats through = scrollFrames(
        view, [&](int i) { text->setContentY((i + 1) * jump); }, steps);
    std::printf("scrolling through the whole text in %d jumps: frames ", steps);
    printStats(through);
    // Starts the wheel test from the middle of the text, so the 200 downward notches have room to
    // move.
    text->setContentY(text->contentHeight() / 2);
    const QPointF centre = text->mapToScene(QPointF(text->width() / 2, text->height() / 2));
    const Stats wheel = scrollFrames(
        view,
        [&](int) {
            // An angle delta of -120 on the y axis is one notch toward the end of the text, with
            // no pixel delta given.
            QWheelEvent event(centre, view.mapToGlobal(centre), QPoint(), QPoint(0, -120),
                              Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
            QGuiApplication::sendEvent(&view, &event);
        },
        steps);
    std::printf("wheel scrolling, %d notches of 3 lines: frames ", steps);
    printStats(wheel);

    // Selecting with the mouse over wrapped rows: every move finds the row and column under it.
    const QPointF corner = text->mapToScene(QPointF(20, 20));
    // The press at (20, 20) starts the drag that the moves below extend.
    sendMouse(view, QEvent::MouseButtonPress, corner);
    const Stats drag = scrollFrames(
        view,
        [&](int i) {
            // The x coordinate zigzags across the width, and y walks down toward the bottom edge.
            // For example, with a width of 400 and i = 10, 370 % 360 = 10 gives x = 30.
            const QPointF to(20 + (i * 37) % int(text->width() - 40),
                             20 + i * (text->height() - 40) / steps);
            sendMouse(view, QEvent::MouseMove, text->mapToScene(to));
        },
        steps);
    sendMouse(view, QEvent::MouseButtonRelease, text->mapToScene(QPointF(60, 300)));
    std::printf("selecting by mouse drag, %d moves: frames ", steps);
    printStats(drag);

    QElapsedTimer copyTimer;
    copyTimer.start();
    text->selectAll();
    text->copy();
    // This figure covers only selectAll and copy, not rendering the selection.
    const double copied = ms(copyTimer);
    const Stats selectedFrames = scrollFrames(
        view, [&](int i) { text->setContentY((i + 1) * jump); }, 50);
    std::printf("select all + copy: %.0f ms (clipboard holds %lld characters)\n", copied,
                static_cast<long long>(QGuiApplication::clipboard()->text().size()));
    std::printf("scrolling with all selected, 50 jumps: frames ");
    printStats(selectedFrames);
    const Memory after = memory();
    std::printf("memory after copy: resident %.0f MiB, peak %.0f MiB\n\n", after.rss, after.peak);
    // Empties the clipboard so the copied text is not left on it after this part ends.
    QGuiApplication::clipboard()->clear();
}

// The same text in a plain TextEdit wrapping to the width inside a Flickable, as the obvious QML
// way would have it.
void benchTextEdit(qint64 mib) {
    std::printf("== plain QML TextEdit, %lld MiB ==\n", static_cast<long long>(mib));
    // The text comes from a fresh LogLines in memory, so it keeps its colour sequences and matches
    // the start of the files' content.
    QString text = QString::fromUtf8(LogLines().block(mib * kMiB));
    QQuickView view;
    view.resize(420, 768);
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    QQmlComponent component(view.engine());
    // The aliases expose the TextEdit and its text as properties for the C++ side. The Flickable
    // scrolls over the edit's content height at a fixed width of 420.
    component.setData(R"(
        import QtQuick
        Flickable {
            property alias text: edit.text
            property alias edit: edit
            contentHeight: edit.contentHeight
            TextEdit {
                id: edit
                width: 420
                wrapMode: TextEdit.WrapAtWordBoundaryOrAnywhere
                readOnly: true
                selectByMouse: true
                textFormat: TextEdit.PlainText
                font.family: "monospace"
                font.pixelSize: 12
            }
        })",
                      QUrl());
    std::unique_ptr<QQuickItem> root(qobject_cast<QQuickItem*>(component.create()));
    root->setParentItem(view.contentItem());
    root->setSize(QSizeF(420, 768));
    view.show();
    // Renders once before the text is set, so the timed frame below measures the text and not the
    // window's first render.
    view.grabWindow();
    const Memory before = memory();
    QElapsedTimer timer;
    timer.start();
    root->setProperty("text", text);
    view.grabWindow();
    std::printf("set text -> first frame: %.0f ms\n", ms(timer));
    const Memory loaded = memory();
    std::printf(
        "memory: resident %.0f MiB (+%.0f MiB once the TextEdit holds the text), peak %.0f "
        "MiB\n",
        loaded.rss, loaded.rss - before.rss, loaded.peak);
    // Read after the first frame with text. Each step moves contentY by one fiftieth of the range
    // below the 768 px view, so the last step reaches the bottom.
    const qreal height = root->property("contentHeight").toReal();
    const int steps = 50;
    const Stats through = scrollFrames(
        view, [&](int i) { root->setProperty("contentY", (i + 1) * (height - 768) / steps); },
        steps);
    std::printf("scrolling through in %d jumps: frames ", steps);
    printStats(through);
    auto* edit = root->property("edit").value<QQuickItem*>();
    QElapsedTimer copyTimer;
    copyTimer.start();
    // The edit is held only as a QQuickItem, so its selectAll and copy are called by name through
    // the meta-object system.
    QMetaObject::invokeMethod(edit, "selectAll");
    QMetaObject::invokeMethod(edit, "copy");
    std::printf("select all + copy: %.0f ms\n\n", ms(copyTimer));
    QGuiApplication::clipboard()->clear();
}

}  // namespace

// Prepares a private environment under a temporary directory and exits with 2 if that fails. With
// exactly two arguments it runs one part: "read" and "page" write under the same folder, and any
// other first word runs the TextEdit part. A size that is not a number becomes 0. Each child
// process creates its own temporary directory.
int main(int argc, char** argv) {
    QTemporaryDir folder;
    if (!quorv::app::testing::preparePrivateEnvironment(folder, {.dataHome = false})) {
        return 2;
    }
    QApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments().mid(1);
    if (arguments.size() == 2) {
        const qint64 mib = arguments[1].toLongLong();
        if (arguments[0] == QLatin1String("read")) {
            benchRead(folder.path() + QStringLiteral("/appdata/quorv_vasko/logs"), mib);
        } else if (arguments[0] == QLatin1String("page")) {
            benchPage(folder.path() + QStringLiteral("/appdata/quorv_vasko/logs"), mib);
        } else {
            benchTextEdit(mib);
        }
        return 0;
    }
    // Each part in a process of its own, so that resident and peak memory are its own.
    std::printf("offscreen, software renderer\n\n");
    // Flushes the heading before the children write, so it appears ahead of their forwarded
    // output.
    std::fflush(stdout);
    const QStringList parts[] = {{QStringLiteral("read"), QStringLiteral("50")},
                                 {QStringLiteral("page"), QStringLiteral("50")},
                                 {QStringLiteral("textedit"), QStringLiteral("1")},
                                 {QStringLiteral("textedit"), QStringLiteral("5")}};
    for (const QStringList& part : parts) {
        QProcess child;
        // The child's output goes straight to this process's stdout and stderr.
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(QCoreApplication::applicationFilePath(), part);
        // Waits without a time limit, so the parts run one after another and never overlap in
        // memory or CPU.
        child.waitForFinished(-1);
    }
    return 0;
}
