// Resident memory of the whole client with the detect tab's real web view: this process plus
// every descendant (Qt WebEngine runs its zygote and renderers as child processes), summed from
// VmRSS in /proc. Figures for the shell on the home tab before the detect tab was ever shown,
// with the detect tab showing a loopback page, and after going back to the home tab and a settle
// time, with the number of descendant processes at each point. The view is checked to be gone
// after the switch back.
//
// Usage: quorv_bench_detect_memory [runs] (default 5; each run in a fresh child process, so that
// no run sees another's web engine), prints each run and the medians.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QProcess>
#include <QQuickItem>
#include <QQuickView>
#include <QTemporaryDir>
#include "app/ui/web_engine_setup.h"

#include <unistd.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string_view>
#include <vector>

#include "app/app.h"
#include "tests/gui/loopback_site.h"
#include "tests/gui/web_engine_environment.h"
#include "tests/support/quick_items.h"
#include "tests/unit/app/ui/ui_test_support.h"

namespace quorv::app::testing {
namespace {

constexpr std::chrono::seconds kSettle{4};
constexpr std::chrono::seconds kWebWait{60};

struct Sample {
    double rssMiB = 0;
    // This process alone: what the web engine keeps in the client itself.
    double ownMiB = 0;
    int descendants = 0;
};

// This process and all its descendants, from the parent links in /proc/<pid>/stat.
Sample sampleTree() {
    std::multimap<pid_t, pid_t> children;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString& entry : entries) {
        bool number = false;
        const pid_t pid = entry.toInt(&number);
        if (!number) {
            continue;
        }
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly)) {
            continue;
        }
        // "pid (comm) state ppid ...": comm may hold spaces, so read after the last ')'.
        const QByteArray text = stat.readAll();
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1) {
            children.emplace(static_cast<pid_t>(fields[1].toInt()), pid);
        }
    }
    Sample sample;
    std::vector<pid_t> pending{::getpid()};
    while (!pending.empty()) {
        const pid_t pid = pending.back();
        pending.pop_back();
        QFile status(QStringLiteral("/proc/%1/status").arg(pid));
        if (status.open(QIODevice::ReadOnly)) {
            for (const QByteArray& line : status.readAll().split('\n')) {
                if (line.startsWith("VmRSS:")) {
                    const double mib = line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024;
                    sample.rssMiB += mib;
                    if (pid == ::getpid()) {
                        sample.ownMiB = mib;
                    }
                }
            }
        }
        const auto [begin, end] = children.equal_range(pid);
        for (auto it = begin; it != end; ++it) {
            pending.push_back(it->second);
            ++sample.descendants;
        }
    }
    return sample;
}

// Runs the event loop as the application's would, deferred deletions included.
void settle(std::chrono::milliseconds time) {
    QDeadlineTimer deadline(time);
    while (!deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

class Run : public UiFixture {
public:
    void TestBody() override {}

    // One run: prints "baseline shown after" as MiB and descendant counts; false on a fault.
    bool measure() {
        LoopbackSite site(ipCheckPage);
        if (!site.listen()) {
            return false;
        }
        storeAccount(QStringLiteral("2031-12-31T00:00:00"));
        readyVpn(true);
        UiServices services = this->services();
        services.detectWebView = DetectWebViewDeps::production();
        services.detectWebView.sites = {site.base(), site.base(), site.base()};
        QQuickView view;
        view.resize(420, 768);
        QuorvApp app(view, std::move(services), {});
        run(app.main());
        view.show();
        settle(kSettle);
        const Sample baseline = sampleTree();

        app.appPage()->selectTab(1);
        DetectWebViewModel* model = nullptr;
        const bool loaded = waitUntil(
            [&] {
                QQuickItem* webView = findItem(view, "detectWebView");
                QQuickItem* page = findItem(view, "detectWebPage");
                model = webView == nullptr ? nullptr
                                           : qobject_cast<DetectWebViewModel*>(
                                                 webView->property("model").value<QObject*>());
                return model != nullptr &&
                       model->state() == DetectWebViewModel::ViewState::showingSite &&
                       page != nullptr && page->property("title").toString() == QStringLiteral("/");
            },
            kWebWait);
        if (!loaded) {
            std::fprintf(stderr, "detect_memory: the page did not load\n");
            return false;
        }
        settle(kSettle);
        const Sample shown = sampleTree();

        QPointer<DetectWebViewModel> gone = model;
        QPointer<WebViewController> controller = model->controller();
        QPointer<QQuickItem> page = findItem(view, "detectWebPage");
        app.appPage()->selectTab(0);
        const bool released = waitUntil(
            [&] {
                QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
                return gone.isNull() && controller.isNull() && page.isNull();
            },
            kWebWait);
        if (!released) {
            std::fprintf(stderr, "detect_memory: the web view outlived the tab\n");
            return false;
        }
        settle(kSettle);
        const Sample after = sampleTree();
        std::printf("RESULT %.1f %.1f %.1f %.1f %.1f %.1f %d %d %d\n", baseline.rssMiB,
                    shown.rssMiB, after.rssMiB, baseline.ownMiB, shown.ownMiB, after.ownMiB,
                    baseline.descendants, shown.descendants, after.descendants);
        std::fflush(stdout);
        view.setSource(QUrl());
        return true;
    }
};

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

int runOnce(int argc, char** argv) {
    QTemporaryDir folder;
    if (!prepareWebEngineEnvironment(folder)) {
        return 2;
    }
    quorv::app::prepareWebEngine();
    QApplication application(argc, argv);
    return Run().measure() ? 0 : 1;
}

int runAll(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    QCoreApplication application(argc, argv);
    std::vector<std::vector<double>> columns(9);
    std::printf("detect tab memory (VmRSS of this process + descendants), %d runs, settle %lld s\n",
                runs, static_cast<long long>(kSettle.count()));
    std::printf("columns: total MiB (client alone MiB) [descendant processes]\n");
    std::printf("%-4s %-22s %-22s %-22s\n", "run", "home, never shown", "detect tab shown",
                "back on home");
    const auto row = [&columns](const char* label, const std::function<double(int)>& at) {
        std::printf("%-4s", label);
        for (int point = 0; point < 3; ++point) {
            char cell[64];
            std::snprintf(cell, sizeof cell, "%.1f (%.1f) [%.0f]", at(point), at(point + 3),
                          at(point + 6));
            std::printf(" %-22s", cell);
        }
        std::printf("\n");
        std::fflush(stdout);
    };
    for (int i = 0; i < runs; ++i) {
        QProcess child;
        child.setStandardErrorFile(QProcess::nullDevice());
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--run")});
        if (!child.waitForFinished(300000) || child.exitCode() != 0) {
            std::fprintf(stderr, "run %d failed (exit %d)\n", i + 1, child.exitCode());
            return 1;
        }
        QList<QByteArray> fields;
        for (const QByteArray& line : child.readAllStandardOutput().split('\n')) {
            if (line.startsWith("RESULT ")) {
                fields = line.mid(7).split(' ');
            }
        }
        if (fields.size() != static_cast<qsizetype>(columns.size())) {
            std::fprintf(stderr, "run %d printed no figures\n", i + 1);
            return 1;
        }
        for (size_t c = 0; c < columns.size(); ++c) {
            columns[c].push_back(fields[static_cast<int>(c)].toDouble());
        }
        row(QByteArray::number(i + 1).constData(),
            [&columns](int c) { return columns[static_cast<size_t>(c)].back(); });
    }
    row("med", [&columns](int c) { return median(columns[static_cast<size_t>(c)]); });
    std::printf(
        "web view while shown: +%.1f MiB; still held after going back: +%.1f MiB "
        "(+%.1f MiB in the client itself)\n",
        median(columns[1]) - median(columns[0]), median(columns[2]) - median(columns[0]),
        median(columns[5]) - median(columns[3]));
    return 0;
}

}  // namespace
}  // namespace quorv::app::testing

int main(int argc, char** argv) {
    if (argc > 1 && std::string_view(argv[1]) == "--run") {
        return quorv::app::testing::runOnce(argc, argv);
    }
    return quorv::app::testing::runAll(argc, argv);
}
