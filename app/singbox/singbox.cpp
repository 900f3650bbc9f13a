/*
 * Assembles the whole sing-box configuration and writes it to disk. buildAllSections awaits the
 * five section builders one after another, in the order dns, ntp, inbounds, outbounds, route, and
 * logs each success. It then adds the cache-file and control API blocks. buildSingboxJsonFile
 * first creates the data folder, then builds, serializes and hands the text to an owner-only
 * replace. A builder failure or an empty secret throws before anything is written, so the previous
 * file stays.
 */
#include "app/singbox/singbox.h"

#include <QCoreApplication>
#include <QDir>

#include <exception>
#include <filesystem>

#include "app/platform/owner_only_file.h"
#include "app/services/logger_service.h"
#include "app/singbox/build_dns.h"
#include "app/singbox/build_inbounds.h"
#include "app/singbox/build_ntp.h"
#include "app/singbox/build_outbounds.h"
#include "app/singbox/build_route.h"
#include "app/singbox/clash_api.h"
#include "app/utils/errors.h"

namespace quorv::app {
namespace {

void logInfo(const QString& message) {
    LoggerService::i(message);
}

// An exception from the builder passes straight through, so the success line is logged only for
// sections that were actually built.
QCoro::Task<Json> buildSection(const SingboxSectionBuilders::Builder& builder,
                               const char* successMessage) {
    Json section = co_await builder();
    logInfo(QString::fromUtf8(successMessage));
    co_return section;
}

Json clashApiConfig(const QString& secret) {
    // Checked while the file is being built, so an empty secret stops the build before any write.
    if (secret.isEmpty()) {
        throw AppError(QStringLiteral("控制接口密钥为空"));
    }
    return {{clash_api::kExternalControllerKey, clash_api::kExternalController},
            {clash_api::kSecretKey, secret.toStdString()}};
}

QCoro::Task<Json> buildAllSections(const SingboxSectionBuilders& sections,
                                   const QString& cacheFilePath, const QString& clashApiSecret) {
    Json dns = co_await buildSection(sections.dns, "DNS配置构建成功");
    Json ntp = co_await buildSection(sections.ntp, "NTP配置构建成功");
    Json inbounds = co_await buildSection(sections.inbounds, "Inbounds配置构建成功");
    Json outbounds = co_await buildSection(sections.outbounds, "Outbounds配置构建成功");
    Json route = co_await buildSection(sections.route, "Route配置构建成功");

    Json config = {{"log", Json::object()},
                   {"dns", std::move(dns)},
                   {"ntp", std::move(ntp)},
                   {"inbounds", std::move(inbounds)},
                   {"outbounds", std::move(outbounds)},
                   {"route", std::move(route)},
                   {"experimental",
                    {{"cache_file", {{"enabled", false}, {"path", cacheFilePath.toStdString()}}}}}};
    config["experimental"][clash_api::kObjectKey] = clashApiConfig(clashApiSecret);
    logInfo(QStringLiteral("所有配置构建完成"));
    co_return config;
}

std::filesystem::path nativePath(const QString& path) {
    // Going through UTF-16 keeps non-ASCII folder names intact in the filesystem path.
    return std::filesystem::path(path.toStdU16String());
}

// Written beside the target and renamed over it only once it is complete and flushed to disk,
// so that sing-box never finds a half-written file, even after a crash. It holds the account's
// user id and every server's pre-shared key: owner-only from the moment it exists.
void writeWholeFile(const QString& path, const std::string& text) {
    try {
        platform::replaceOwnerOnlyFile(nativePath(path), text);
    } catch (const platform::OwnerOnlyFileError& error) {
        throw AppError(
            QStringLiteral("无法写入配置文件 %1: %2").arg(path, QString::fromUtf8(error.what())));
    }
}

// Folders created here are the user's own; an existing data folder keeps its permissions.
void createDataFolder(const QString& dataFolder) {
    try {
        platform::createOwnerOnlyFolders(nativePath(dataFolder));
    } catch (const platform::OwnerOnlyFileError&) {
        throw AppError(QStringLiteral("无法创建数据目录: ") + dataFolder);
    }
}

}  // namespace

// The lambdas hold references to both stores, so the stores must outlive every call of the
// returned builders. Each call reads the stores' values as they are at that moment.
SingboxSectionBuilders SingboxSectionBuilders::fromStores(const AppConfigService& settings,
                                                          const ApiSingboxService& subscription) {
    return SingboxSectionBuilders{
        .dns = [&subscription] { return buildDnsConfig(subscription); },
        .ntp = [] { return buildNtpConfig(); },
        .inbounds = [&settings] { return buildInboundsConfig(settings); },
        .outbounds = [&subscription] { return buildOutboundsConfig(subscription); },
        .route = [&settings, &subscription] { return buildRouteConfig(settings, subscription); },
    };
}

QString defaultInstallDirectory() {
    return QDir::toNativeSeparators(QCoreApplication::applicationDirPath());
}

QCoro::Task<QString> buildSingboxJsonFile(SingboxBuildContext context) {
    const QString& installDirectory = context.installDirectory;
    logInfo(QStringLiteral("Windows配置：使用安装目录 ") + installDirectory);

    const QString dataFolder = installDirectory + QStringLiteral("/data");
    // This runs before any section is built, so a folder failure stops the run without building
    // anything.
    createDataFolder(dataFolder);
    const QString configPath = installDirectory + QStringLiteral("/data/config.json");
    const QString cachePath = installDirectory + QStringLiteral("/data/cache.db");

    Json config;
    try {
        config = co_await buildAllSections(context.sections, cachePath, context.clashApiSecret);
    } catch (const std::exception& error) {
        logInfo(QStringLiteral("配置构建失败: ") + errorText(error));
        throw;
    }

    // Every text comes from valid UTF-8, so the strict handler never fires in practice; if it
    // did, the old file is kept.
    const std::string text = config.dump(-1, ' ', false, Json::error_handler_t::strict);
    writeWholeFile(configPath, text);
    logInfo(QStringLiteral("singbox-config.json 文件已写入: ") + configPath);
    co_return configPath;
}

}  // namespace quorv::app
