/*
 * Runs the connect command. It installs StopSignals and builds a VpnService over a
 * VpnProcessService, whose listener prints each new state once. It then connects and polls every
 * 100 ms, printing traffic totals every 2 s, until a stop is requested or the tunnel ends. A stop
 * disconnects and exits 0 only if the service is no longer connected; a lost tunnel exits 1.
 */
#include <QCoro/QCoroTimer>

#include <chrono>
#include <cstdio>
#include <memory>

#include "app/services/api_singbox_service.h"
#include "app/services/app_config_service.h"
#include "app/services/singbox_config_service.h"
#include "app/services/traffic_service.h"
#include "app/services/vpn_process_service.h"
#include "app/services/vpn_service.h"
#include "app/utils/errors.h"
#include "host/host_runtime.h"
#include "host/native_logger.h"
#include "tools/quorvctl/command.h"
#include "tools/quorvctl/stop_signals.h"

namespace quorv::ctl {
namespace {

using namespace std::chrono_literals;

constexpr auto kTrafficInterval = 2s;
constexpr auto kWatchInterval = 100ms;

// While processing, the current action wins; idle during processing reads as initializing.
QString stateText(const app::VpnService& service) {
    if (service.isProcessing()) {
        switch (service.currentAction()) {
            case app::VpnAction::connecting:
                return QStringLiteral("状态: 正在连接");
            case app::VpnAction::disconnecting:
                return QStringLiteral("状态: 正在断开");
            case app::VpnAction::idle:
                return QStringLiteral("状态: 正在初始化");
        }
    }
    return service.isConnected() ? QStringLiteral("状态: 已连接") : QStringLiteral("状态: 已断开");
}

// Prints the traffic totals; a failed read is reported and the next one tried.
QCoro::Task<> printTraffic(app::TrafficService& traffic) {
    try {
        const std::optional<app::TrafficData> data = co_await traffic.getCurrentTrafficData();
        if (data) {
            printOut(QStringLiteral("流量: 上传 %1 字节, 下载 %2 字节")
                         .arg(data->uploadTotal)
                         .arg(data->downloadTotal));
        }
    } catch (const std::exception& error) {
        printErr(QStringLiteral("读取流量失败: ") + app::errorText(error));
    }
}

}  // namespace

QCoro::Task<int> runConnect(QStringList args) {
    if (!args.isEmpty()) {
        co_return kExitUsage;
    }
    // Installed first, so a stop request made while connecting is already flagged when the loop
    // starts.
    const StopSignals stopSignals;
    host::NativeLogger::GetInstance().Initialize();
    // As the client: the service when one answers, else sing-box from data/ beside this
    // executable.
    app::VpnProcessService process(host::HostRuntime::instance().messenger());
    auto service = std::make_unique<app::VpnService>(app::SingboxConfigService::instance(),
                                                     app::ApiSingboxService::instance(),
                                                     app::AppConfigService::instance(), process);
    QString lastState;
    // Prints only when the text differs from the last line, so repeated notifications with the
    // same state print once.
    const auto printState = [&] {
        const QString state = stateText(*service);
        if (state != lastState) {
            lastState = state;
            printOut(state);
        }
    };
    service->addListener(printState);
    printState();
    co_await service->initialized();

    std::optional<QString> failure;
    try {
        co_await service->connect();
    } catch (const std::exception& error) {
        failure = app::errorText(error);
    }
    if (failure) {
        printErr(*failure);
        co_return kExitFailure;
    }

    app::TrafficService traffic(app::SingboxConfigService::instance().clashApiSecret());
    // Starting at now prints the first totals at once. Adding the interval to the schedule keeps a
    // 2 s spacing: after a print at t0, the next comes at t0+2s even if the read took 300 ms.
    auto nextTraffic = std::chrono::steady_clock::now();
    while (service->isConnected() && !stopSignals.requested()) {
        if (std::chrono::steady_clock::now() >= nextTraffic) {
            nextTraffic += kTrafficInterval;
            co_await printTraffic(traffic);
            // Rechecks the connection and the stop flag right after each read.
            continue;
        }
        co_await QCoro::sleepFor(kWatchInterval);
    }
    // An unset flag means the loop ended because the tunnel closed by itself.
    if (!stopSignals.requested()) {
        printErr(service->connectionLostMessage());
        co_return kExitFailure;
    }
    co_await service->disconnect();
    co_return service->isConnected() ? kExitFailure : kExitOk;
}

}  // namespace quorv::ctl
