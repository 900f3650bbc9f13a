// Writes the log page with a few log lines as a PNG: log_viewer_screenshot <file>. Offscreen,
// with a private APPDATA holding one application and one host log file.
#include <QtQml/qqmlextensionplugin.h>
#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QMouseEvent>
#include <QQuickItem>
#include <QQuickView>
#include <QTemporaryDir>

#include <cstdio>

#include "app/ui/log_text_view.h"
#include "tests/support/event_loop.h"
#include "tests/support/private_environment.h"
#include "tests/support/window_picture.h"

// Links the statically built Quorvdesk QML plugin, so the qrc:/Quorvdesk page and its types load.
Q_IMPORT_QML_PLUGIN(QuorvdeskPlugin)

namespace {

// Application log lines as the page reads them, each with terminal colour sequences around its
// level tag, which the page strips when showing them.
const char kAppLog[] =
    "\x1b[38;5;12m[I]\x1b[0m TIME: 2025-03-02T09:05:07.118 windows日志：使用目录 "
    "C:/Users/alice/AppData/Roaming/quorv_vasko\n"
    "\x1b[38;5;12m[I]\x1b[0m TIME: 2025-03-02T09:05:07.123 LoggerService初始化成功\n"
    "\x1b[38;5;12m[I]\x1b[0m TIME: 2025-03-02T09:05:07.125 [Main] 所有服务初始化完成\n"
    "\x1b[38;5;12m[I]\x1b[0m TIME: 2025-03-02T09:05:09.402 [TrafficPanel] initState - "
    "初始化流量面板\n"
    "\x1b[38;5;208m[W]\x1b[0m TIME: 2025-03-02T09:05:12.017 [VpnService] 健康检查超时，重试 1/3\n"
    "\x1b[38;5;12m[I]\x1b[0m TIME: 2025-03-02T09:05:12.530 [TrafficPanel] ✅ 流量数据获取已启动\n"
    "\x1b[38;5;196m[E]\x1b[0m TIME: 2025-03-02T09:05:20.884 [TrafficPanel] ❌ 获取流量数据失败: "
    " ERROR: connection refused\n";

// Host log lines in their bracketed form, with no colour sequences.
const char kHostLog[] =
    "[2025-03-01 21:14:02.001] [INFO] [NativeLogger] I NativeLogger初始化成功\n"
    "[2025-03-01 21:14:02.002] [INFO] [NativeLogger] I 日志文件路径: "
    "C:/Users/alice/AppData/Roaming/quorv_vasko/logs/quorv_20250301.log\n"
    "[2025-03-01 21:14:05.310] [INFO] [VpnManager] I 启动 sing-box: data/sing-box-amd64.exe\n"
    "[2025-03-01 21:14:06.322] [INFO] [VpnManager] I 网卡已就绪 172.18.0.1\n"
    "[2025-03-01 21:14:06.340] [INFO] [VpnManager] I sing-box output: inbound/tun[tun-in]: "
    "started at tun0\n"
    "[2025-03-01 21:30:44.907] [ERROR] [VpnManager] E sing-box 意外退出，退出码 1\n";

// True only when the file opens and every byte before the terminating zero is written; WriteOnly
// empties an existing file first.
bool writeFile(const QString& path, const char* content) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == qint64(qstrlen(content));
}

}  // namespace

int main(int argc, char** argv) {
    using namespace quorv::app;
    if (argc != 2) {
        std::fprintf(stderr, "usage: log_viewer_screenshot <file.png>\n");
        return 2;
    }
    QTemporaryDir folder;
    if (!quorv::app::testing::preparePrivateEnvironment(folder, {.dataHome = false})) {
        return 2;
    }
    QApplication application(argc, argv);

    // The logs go under folder/appdata, the private APPDATA the environment was prepared with, in
    // the folder the page reads.
    const QString logs = folder.path() + QStringLiteral("/appdata/quorv_vasko/logs");
    if (!QDir().mkpath(logs) ||
        !writeFile(logs + QStringLiteral("/quorv_20250301.log"), kHostLog) ||
        !writeFile(logs + QStringLiteral("/quorv_20250302.log"), kAppLog)) {
        return 1;
    }
    // The newer file first, as the page lists them.
    QFile(logs + QStringLiteral("/quorv_20250301.log"))
        .setFileTime(QDateTime::currentDateTime().addDays(-1), QFileDevice::FileModificationTime);

    QQuickView view;
    // The page's root follows the window, so it takes the 420 x 768 size.
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    view.resize(420, 768);
    view.setSource(QUrl(QStringLiteral("qrc:/Quorvdesk/LogViewerPage.qml")));
    // Loading from qrc completes within setSource(), so any other status means the QML failed.
    if (view.status() != QQuickView::Ready) {
        return 1;
    }
    view.show();
    // Waits, with waitUntil's own timeout, for the page's view model to finish reading the files;
    // a timeout ends the run with 1.
    QObject* model = view.rootObject()->property("model").value<QObject*>();
    if (!quorv::app::testing::waitUntil([&] { return !model->property("isLoading").toBool(); })) {
        return 1;
    }
    // The pointer rests over the text, not over a button that would show its hover wash.
    QMouseEvent move(QEvent::MouseMove, QPointF(210, 600), QPointF(210, 600), Qt::NoButton,
                     Qt::NoButton, Qt::NoModifier);
    // Sent synchronously, so the hover state is settled before the picture is taken.
    QCoreApplication::sendEvent(&view, &move);
    // A selection over two lines, to show what selecting looks like.
    auto* text = view.rootObject()->findChild<LogTextView*>(QStringLiteral("logText"));
    text->select({9, 0}, {10, 32});
    // The 300 ms lets selection and hover repaint before the window is saved; the exit code is 0
    // only if the file was written.
    return quorv::app::testing::saveWindowPicture(view, std::chrono::milliseconds(300),
                                                  QString::fromLocal8Bit(argv[1]))
               ? 0
               : 1;
}
