#pragma once

#include <QCoro/QCoroTask>
#include <QFile>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <exception>
#include <memory>
#include <optional>

#include "app/models/api_singbox_config_model.h"
#include "app/services/api_singbox_service.h"
#include "app/services/app_config_service.h"
#include "app/utils/preferences_store.h"
#include "quorv/build_settings.h"
#include "tests/support/event_loop.h"
#include "tests/unit/app/account/log_capture.h"

namespace quorv::app::testing {

// Settings and subscription stores over a private preferences file.
class SingboxFixture : public ::testing::Test {
protected:
    SingboxFixture()
        : store_(std::make_shared<PreferencesStore>(
              folder_.filePath(QStringLiteral("appdata/quorv_vasko/preferences.json")))),
          settings_(opener()),
          subscription_(opener()) {
        run(settings_.init());
        run(subscription_.init());
    }

    PreferencesOpener opener() {
        auto shared = store_;
        return [shared]() -> QCoro::Task<std::shared_ptr<PreferencesStore>> { co_return shared; };
    }

    // Replaces the stored subscription by the record read from this JSON text.
    void storeSubscription(const char* json) {
        run(subscription_.replaceSingboxConfig(ApiSingboxConfigModel::fromJson(Json::parse(json))));
    }

    QString path(const QString& name) const { return folder_.filePath(name); }

    QTemporaryDir folder_;
    std::shared_ptr<PreferencesStore> store_;
    AppConfigService settings_;
    ApiSingboxService subscription_;
};

// Compares as compact text, so that key order and value types count.
inline void expectJson(const Json& actual, const char* expected) {
    EXPECT_EQ(actual.dump(), Json::parse(expected).dump());
}

inline QByteArray readFile(const QString& path) {
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    return file.readAll();
}

inline void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// The control API secret a written file holds: 64 lower-case hex digits, or "" when it has
// none of that form.
inline QString writtenClashApiSecret(const QByteArray& file) {
    const Json secret = Json::parse(file.toStdString())
                            .value(Json::json_pointer("/experimental/clash_api/secret"), Json());
    const QString text =
        secret.is_string() ? QString::fromStdString(secret.get<std::string>()) : QString();
    static const QRegularExpression hex(QStringLiteral("^[0-9a-f]{64}$"));
    return hex.match(text).hasMatch() ? text : QString();
}

inline QString fixture(const char* name) {
    return QStringLiteral(QUORV_SINGBOX_FIXTURES) + QLatin1Char('/') + QLatin1String(name);
}

// The expected file of a fixture in its compact form, with the build's settings and the
// control API secret the file was written with filled in.
inline QByteArray expectedFile(const char* name, const QString& installDirectory,
                               const QString& clashApiSecret) {
    QByteArray text = readFile(fixture(name));
    text.replace("@NTP_HOST@", build::kNtpHost);
    text.replace("@CHECK_URL@", build::kCheckUrl);
    text.replace("@INSTALL_DIR@", installDirectory.toUtf8());
    text.replace("@CLASH_API_SECRET@", clashApiSecret.toUtf8());
    return QByteArray::fromStdString(Json::parse(text.toStdString()).dump());
}

}  // namespace quorv::app::testing
