// What the client costs while the user does nothing, beside the yardstick of a bare Qt Quick
// window that draws only the same pulsing halo over the same gradient (minimal_window.cpp), all
// in one run on one Xvfb display with a tray host, in turns so that both meet the same load.
// States of the client: shown and disconnected, shown and connected, connected and hidden in the
// tray (close button), disconnected and hidden. Under Xvfb OpenGL is Mesa's software rasteriser,
// so the client draws with Qt Quick's software renderer; two more rows show the other sides of
// that choice: the minimal window with the software renderer too, and the client kept on OpenGL
// (what a machine with a GPU runs, here without one). Connected means the real client executable
// with the stand-in sing-box in its data folder and an account imported by quorvctl from the
// stand-in account API, inside a network namespace of its own (needs root; without it the connected
// states are left out). CPU is user+sys of the client process from /proc over each window,
// scaled to one minute. It prints figures and asserts nothing.
// Usage: quorv_bench_idle_cost [--seconds N] [--rounds R]   (defaults 20 and 3)
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <xcb/xcb.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "bench/proc_cpu.h"
#include "tests/integration/private_network.h"
#include "tests/integration/vpn_host.h"
#include "tests/support/account_api/account_api_server.h"

namespace {

using quorv::bench::ProcessCpuMs;

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Runs the event loop for a while, sleeping while there is nothing to do.
void RunFor(std::chrono::milliseconds duration) {
    QEventLoop loop;
    QTimer::singleShot(duration, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

// Runs the event loop until ready() holds or the time is up.
bool WaitUntil(const std::function<bool()>& ready, std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    while (!ready()) {
        if (Clock::now() >= end) {
            return false;
        }
        RunFor(20ms);
    }
    return true;
}

// user+sys of each thread of a process, by "name (tid)".
std::map<std::string, double> ThreadCpuMs(qint64 pid) {
    std::map<std::string, double> threads;
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    for (const QString& tid : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks + QLatin1Char('/') + tid + QStringLiteral("/comm"));
        if (!comm.open(QIODevice::ReadOnly)) {
            continue;
        }
        const std::string name = comm.readAll().trimmed().toStdString();
        // A thread's stat has the process's layout.
        const double ms = ProcessCpuMs(pid, tid.toLongLong());
        if (ms >= 0) {
            threads[name + " (" + tid.toStdString() + ")"] = ms;
        }
    }
    return threads;
}

double Median(std::vector<double> values) {
    if (values.empty()) {
        return -1;
    }
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

// A private Xvfb display with trayer as its tray host, ended with the object.
class Display {
public:
    Display() {
        for (number_ = 40; number_ < 99; ++number_) {
            if (!QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(number_)) &&
                !QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(number_))) {
                break;
            }
        }
        xvfb_.start(QStringLiteral("Xvfb"), {name(), QStringLiteral("-screen"), QStringLiteral("0"),
                                             QStringLiteral("1280x1024x24"),
                                             QStringLiteral("-nolisten"), QStringLiteral("tcp")});
        WaitUntil(
            [this] { return QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(number_)); },
            10s);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), name());
        tray_.setProcessEnvironment(environment);
        tray_.start(QStringLiteral("trayer"),
                    {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
                     QStringLiteral("right"), QStringLiteral("--widthtype"),
                     QStringLiteral("pixel"), QStringLiteral("--width"), QStringLiteral("120")});
        RunFor(1s);
        connection_ = xcb_connect(name().toLatin1().constData(), nullptr);
    }
    ~Display() {
        if (connection_ != nullptr) {
            xcb_disconnect(connection_);
        }
        for (QProcess* process : {&tray_, &xvfb_}) {
            process->terminate();
            process->waitForFinished(3000);
        }
    }
    Display(const Display&) = delete;
    Display& operator=(const Display&) = delete;

    QString name() const { return QStringLiteral(":%1").arg(number_); }
    bool ready() const {
        return tray_.state() == QProcess::Running && connection_ != nullptr &&
               xcb_connection_has_error(connection_) == 0;
    }

    // The viewable top-level window of that size, if there is one.
    std::optional<xcb_window_t> findWindow(int width, int height) {
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
        std::unique_ptr<xcb_query_tree_reply_t, decltype(&std::free)> tree(
            xcb_query_tree_reply(connection_, xcb_query_tree(connection_, screen->root), nullptr),
            &std::free);
        if (!tree) {
            return std::nullopt;
        }
        const xcb_window_t* children = xcb_query_tree_children(tree.get());
        for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
            std::unique_ptr<xcb_get_window_attributes_reply_t, decltype(&std::free)> attributes(
                xcb_get_window_attributes_reply(
                    connection_, xcb_get_window_attributes(connection_, children[i]), nullptr),
                &std::free);
            std::unique_ptr<xcb_get_geometry_reply_t, decltype(&std::free)> geometry(
                xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, children[i]),
                                       nullptr),
                &std::free);
            if (attributes && geometry && attributes->map_state == XCB_MAP_STATE_VIEWABLE &&
                geometry->width == width && geometry->height == height) {
                return children[i];
            }
        }
        return std::nullopt;
    }

    // What a window manager sends for the title bar's close button.
    void requestClose(xcb_window_t window) {
        const xcb_atom_t protocols = atom("WM_PROTOCOLS");
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = window;
        event.type = protocols;
        event.data.data32[0] = atom("WM_DELETE_WINDOW");
        event.data.data32[1] = XCB_CURRENT_TIME;
        xcb_send_event(connection_, 0, window, XCB_EVENT_MASK_NO_EVENT,
                       reinterpret_cast<const char*>(&event));
        xcb_flush(connection_);
    }

private:
    xcb_atom_t atom(const char* name) {
        std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
            xcb_intern_atom_reply(
                connection_,
                xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(std::strlen(name)),
                                name),
                nullptr),
            &std::free);
        return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    }

    int number_ = 40;
    QProcess xvfb_;
    QProcess tray_;
    xcb_connection_t* connection_ = nullptr;
};

// One program on the display, its output collected; killed with the object.
class Program {
public:
    Program(const QString& path, const QProcessEnvironment& environment) {
        process_.setProcessEnvironment(environment);
        process_.setProcessChannelMode(QProcess::MergedChannels);
        QObject::connect(&process_, &QProcess::readyRead,
                         [this] { output_ += process_.readAll(); });
        process_.start(path, {});
    }
    ~Program() {
        process_.kill();
        process_.waitForFinished(5000);
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    qint64 pid() const { return process_.processId(); }
    bool running() const { return process_.state() != QProcess::NotRunning; }
    bool said(const char* text) const { return output_.contains(text); }
    bool waitFor(const char* text, std::chrono::milliseconds limit) {
        if (WaitUntil([&] { return said(text) || !running(); }, limit) && said(text)) {
            return true;
        }
        std::fprintf(stderr, "%s\n", output_.right(2000).constData());
        return false;
    }

    // CPU per minute over the window, with the event loop running meanwhile; threads() then
    // holds each thread's share that was not zero.
    double cpuPerMinute(std::chrono::seconds window) {
        const double before = ProcessCpuMs(pid());
        const std::map<std::string, double> threadsBefore = ThreadCpuMs(pid());
        RunFor(window);
        const double after = ProcessCpuMs(pid());
        const double scale = 60.0 / static_cast<double>(window.count());
        threads_.clear();
        for (const auto& [thread, ms] : ThreadCpuMs(pid())) {
            const auto found = threadsBefore.find(thread);
            const double spent = ms - (found != threadsBefore.end() ? found->second : 0.0);
            if (spent > 0) {
                threads_[thread] = spent * scale;
            }
        }
        return (after - before) * scale;
    }
    const std::map<std::string, double>& threads() const { return threads_; }

private:
    QProcess process_;
    QByteArray output_;
    std::map<std::string, double> threads_;
};

struct Options {
    std::chrono::seconds window{20};
    int rounds = 3;
};

// Everything the client needs for a real connection: private folders, an install folder with
// the client and the stand-in sing-box, and an account imported from the stand-in account API.
class Setup {
public:
    explicit Setup(bool connectable) : connectable_(connectable) {
        const QString root = home_.path();
        for (const char* folder : {"appdata", "home", "xdg", "config", "cache"}) {
            QDir().mkpath(root + QLatin1Char('/') + QLatin1String(folder));
        }
        QDir().mkpath(root + QStringLiteral("/runtime"));
        ::chmod(QFile::encodeName(root + QStringLiteral("/runtime")).constData(), 0700);
        environment_ = QProcessEnvironment::systemEnvironment();
        environment_.insert(QStringLiteral("APPDATA"), root + QStringLiteral("/appdata"));
        environment_.insert(QStringLiteral("HOME"), root + QStringLiteral("/home"));
        environment_.insert(QStringLiteral("XDG_DATA_HOME"), root + QStringLiteral("/xdg"));
        environment_.insert(QStringLiteral("XDG_CONFIG_HOME"), root + QStringLiteral("/config"));
        environment_.insert(QStringLiteral("XDG_CACHE_HOME"), root + QStringLiteral("/cache"));
        environment_.insert(QStringLiteral("XDG_RUNTIME_DIR"), root + QStringLiteral("/runtime"));
        environment_.insert(QStringLiteral("QUORV_REPORT_FIRST_FRAME"), QStringLiteral("1"));
        environment_.insert(QStringLiteral("QUORV_FAKE_SINGBOX_PID_FILE"),
                            QString::fromStdString(pidFile().string()));
        for (const char* name : {"QT_QPA_PLATFORM", "QT_QUICK_BACKEND", "QSG_RHI_BACKEND"}) {
            environment_.remove(QString::fromLatin1(name));
        }
        install_.installSingBox();
        client_ = QString::fromStdString((install_.root() / "quorv_vasko").string());
        QFile::copy(QStringLiteral(QUORV_VASKO_PATH), client_);
        ::chmod(QFile::encodeName(client_).constData(), 0755);
    }

    QProcessEnvironment environment(const QString& display) const {
        QProcessEnvironment result = environment_;
        result.insert(QStringLiteral("DISPLAY"), display);
        result.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        return result;
    }
    const QString& client() const { return client_; }
    bool connectable() const { return connectable_; }
    std::filesystem::path pidFile() const { return install_.root() / "sing-box.pid"; }

    // quorvctl import from the stand-in account API into the private folders.
    bool importAccount() {
        quorv::testing::AccountApiServer server;
        if (!server.listen()) {
            return false;
        }
        const QString caFile = home_.path() + QStringLiteral("/ca.pem");
        QFile ca(caFile);
        if (!ca.open(QIODevice::WriteOnly)) {
            return false;
        }
        ca.write(server.certificates().caCertificatePem);
        ca.close();
        const QString account =
            QStringLiteral("sdwan://") +
            QString::fromLatin1(
                (QStringLiteral("alice:correct-horse#") + server.baseUrl()).toUtf8().toBase64());
        QProcess quorvctl;
        QProcessEnvironment environment = environment_;
        environment.insert(QStringLiteral("QUORV_TEST_CA_FILE"), caFile);
        quorvctl.setProcessEnvironment(environment);
        quorvctl.setProcessChannelMode(QProcess::MergedChannels);
        quorvctl.start(QStringLiteral(QUORVCTL_PATH), {QStringLiteral("import"), account});
        WaitUntil([&] { return quorvctl.state() == QProcess::NotRunning; }, 30s);
        const bool imported =
            quorvctl.exitStatus() == QProcess::NormalExit && quorvctl.exitCode() == 0;
        if (!imported) {
            std::fprintf(stderr, "import failed: %s\n", quorvctl.readAll().constData());
        }
        return imported;
    }

private:
    bool connectable_;
    QTemporaryDir home_;
    quorv::test::InstallFolder install_;
    QProcessEnvironment environment_;
    QString client_;
};

constexpr int kWidth = 420;
constexpr int kHeight = 768;
constexpr auto kSettle = 3s;    // start-up work and the first transitions
constexpr auto kStart = 20s;    // limit for the first frame
constexpr auto kConnect = 30s;  // limit for a connect (readiness polls every 2 s)

struct Figures {
    // Each window's CPU per minute, by state.
    std::map<std::string, std::vector<double>> cpu;
    // The last window's split by kind of thread (the rasteriser's threads of Mesa's software
    // OpenGL counted together).
    std::map<std::string, std::map<std::string, double>> threads;
};

std::string ThreadKind(const std::string& thread) {
    std::string kind = thread.substr(0, thread.find(" ("));
    if (kind.rfind("llvmpipe", 0) == 0) {
        return "llvmpipe (Mesa's rasteriser)";
    }
    return kind == "quorv_vasko" ? thread : kind;
}

void Record(Figures& figures, const std::string& state, Program& program, const Options& options) {
    figures.cpu[state].push_back(program.cpuPerMinute(options.window));
    std::map<std::string, double>& split = figures.threads[state];
    split.clear();
    for (const auto& [thread, ms] : program.threads()) {
        split[ThreadKind(thread)] += ms;
    }
}

// Taps the connect button in the middle of the home page's free area.
void TapConnectButton(const QString& display, xcb_window_t window) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), display);
    QProcess xdotool;
    xdotool.setProcessEnvironment(environment);
    xdotool.start(QStringLiteral("xdotool"),
                  {QStringLiteral("mousemove"), QStringLiteral("--window"), QString::number(window),
                   QString::number(kWidth / 2), QStringLiteral("250"), QStringLiteral("click"),
                   QStringLiteral("1")});
    xdotool.waitForFinished(5000);
}

// The environment with one more variable set.
QProcessEnvironment With(QProcessEnvironment environment, const char* name, const char* value) {
    environment.insert(QString::fromLatin1(name), QString::fromLatin1(value));
    return environment;
}

bool MeasureMinimal(Display& display, const Setup& setup, const Options& options,
                    Figures& figures) {
    const QProcessEnvironment environment = setup.environment(display.name());
    const std::pair<const char*, QProcessEnvironment> kinds[] = {
        {"minimal window, shown", environment},
        {"minimal window, software renderer, shown",
         With(environment, "QT_QUICK_BACKEND", "software")},
    };
    for (const auto& [state, kindEnvironment] : kinds) {
        Program minimal(QStringLiteral(QUORV_MINIMAL_WINDOW_PATH), kindEnvironment);
        if (!minimal.waitFor("first frame", kStart)) {
            std::fprintf(stderr, "the minimal window did not show\n");
            return false;
        }
        RunFor(kSettle);
        Record(figures, state, minimal, options);
    }
    return true;
}

// Starts the client and waits for its first frame and its window.
std::optional<xcb_window_t> StartClient(Display& display, Program& client) {
    if (!client.waitFor("first frame", kStart)) {
        std::fprintf(stderr, "the client did not show\n");
        return std::nullopt;
    }
    std::optional<xcb_window_t> window;
    WaitUntil([&] { return (window = display.findWindow(kWidth, kHeight)).has_value(); }, 5s);
    if (!window) {
        std::fprintf(stderr, "the client's window was not found\n");
    }
    return window;
}

// The title bar's close button, a moment after the window came up, as a user would press it;
// the window must be gone and stay gone.
bool CloseToTray(Display& display, xcb_window_t window) {
    RunFor(1s);
    display.requestClose(window);
    const auto gone = [&] { return !display.findWindow(kWidth, kHeight).has_value(); };
    if (!WaitUntil(gone, 5s)) {
        return false;
    }
    RunFor(1s);
    return gone();
}

bool MeasureClientConnected(Display& display, const Setup& setup, const Options& options,
                            Figures& figures) {
    std::filesystem::remove(setup.pidFile());
    Program client(setup.client(), setup.environment(display.name()));
    const std::optional<xcb_window_t> window = StartClient(display, client);
    if (!window) {
        return false;
    }
    RunFor(kSettle);
    Record(figures, "client, disconnected, shown", client, options);
    if (!setup.connectable()) {
        return true;
    }
    TapConnectButton(display.name(), *window);
    if (!client.waitFor("VPN连接状态已更新为已连接", kConnect)) {
        std::fprintf(stderr, "the client did not connect\n");
        return false;
    }
    RunFor(kSettle);
    Record(figures, "client, connected, shown", client, options);
    if (!CloseToTray(display, *window)) {
        std::fprintf(stderr, "the close button did not hide the client\n");
        return false;
    }
    RunFor(kSettle);
    Record(figures, "client, connected, hidden in the tray", client, options);
    return true;
}

bool MeasureClientHidden(Display& display, const Setup& setup, const Options& options,
                         Figures& figures) {
    Program client(setup.client(), setup.environment(display.name()));
    const std::optional<xcb_window_t> window = StartClient(display, client);
    if (!window || !CloseToTray(display, *window)) {
        return false;
    }
    RunFor(kSettle);
    Record(figures, "client, disconnected, hidden in the tray", client, options);
    return true;
}

bool MeasureClientOnOpenGl(Display& display, const Setup& setup, const Options& options,
                           Figures& figures) {
    Program client(setup.client(),
                   With(setup.environment(display.name()), "QSG_RHI_BACKEND", "opengl"));
    if (!StartClient(display, client)) {
        return false;
    }
    RunFor(kSettle);
    Record(figures, "client on OpenGL, disconnected, shown", client, options);
    return true;
}

void Print(const Figures& figures, const Options& options) {
    const auto minimal = figures.cpu.find("minimal window, shown");
    const double yardstick = minimal != figures.cpu.end() ? Median(minimal->second) : -1.0;
    std::printf("\nCPU (user+sys) per minute, median of %d windows of %lld s each:\n",
                options.rounds, static_cast<long long>(options.window.count()));
    for (const char* state :
         {"minimal window, shown", "minimal window, software renderer, shown",
          "client, disconnected, shown", "client on OpenGL, disconnected, shown",
          "client, connected, shown", "client, connected, hidden in the tray",
          "client, disconnected, hidden in the tray"}) {
        const auto found = figures.cpu.find(state);
        if (found == figures.cpu.end()) {
            continue;
        }
        const double median = Median(found->second);
        std::printf("  %-42s %9.1f ms", state, median);
        if (yardstick > 0) {
            std::printf("   %5.2f x the minimal window", median / yardstick);
        }
        std::printf("   (runs:");
        for (const double value : found->second) {
            std::printf(" %.0f", value);
        }
        std::printf(")\n");
        const auto split = figures.threads.find(state);
        if (split != figures.threads.end()) {
            std::printf("      by thread, last window:");
            for (const auto& [thread, ms] : split->second) {
                std::printf(" %s %.0f ms;", thread.c_str(), ms);
            }
            std::printf("\n");
        }
    }
}

Options ParseOptions(const QStringList& arguments) {
    Options options;
    for (int i = 1; i + 1 < arguments.size(); i += 2) {
        if (arguments[i] == QStringLiteral("--seconds")) {
            options.window = std::chrono::seconds(std::max(1, arguments[i + 1].toInt()));
        } else if (arguments[i] == QStringLiteral("--rounds")) {
            options.rounds = std::max(1, arguments[i + 1].toInt());
        }
    }
    return options;
}

int Bench(bool connectable, const Options& options) {
    Setup setup(connectable);
    if (connectable && !setup.importAccount()) {
        return 1;
    }
    Display display;
    if (!display.ready()) {
        std::fprintf(stderr, "idle cost bench: no Xvfb with trayer\n");
        return 1;
    }
    std::printf("idle cost: display %s with trayer, %d rounds of %lld s windows%s\n",
                qPrintable(display.name()), options.rounds,
                static_cast<long long>(options.window.count()),
                connectable ? "" : " (not root: no connected states)");
    std::fflush(stdout);
    Figures figures;
    for (int round = 0; round < options.rounds; ++round) {
        if (!MeasureMinimal(display, setup, options, figures) ||
            !MeasureClientConnected(display, setup, options, figures) ||
            !MeasureClientOnOpenGl(display, setup, options, figures) ||
            !MeasureClientHidden(display, setup, options, figures)) {
            return 1;
        }
        std::printf("  round %d done\n", round + 1);
        std::fflush(stdout);
    }
    Print(figures, options);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Before any thread: the namespace belongs to the whole process and its children.
    const bool connectable = ::geteuid() == 0 && quorv::test::EnterPrivateNetwork();
    QCoreApplication application(argc, argv);
    try {
        return Bench(connectable, ParseOptions(application.arguments()));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "idle cost bench: %s\n", error.what());
        return 1;
    }
}
