/*
 * Tests that SingboxConfigService builds a sing-box config from the stored settings and
 * subscription and writes it to data/config.json under an install folder. Each test gets a service
 * from the fixture helper, which can wrap one of the five section builders so that it throws on
 * demand. The test then runs refreshConfigFile to completion and checks the written file, the
 * cached path, the control API secret and the captured log lines. The cases cover two fixtures,
 * the log order, a failing builder, an uncreatable folder, secret rotation, and re-reading the
 * stores on each refresh.
 */
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include "app/services/singbox_config_service.h"
#include "app/utils/errors.h"
#include "tests/unit/app/singbox/singbox_test_support.h"

namespace quorv::app::testing {
namespace {

class SingboxConfigServiceTest : public SingboxFixture {
protected:
    // A folder name with a blank and non-ASCII text, not created yet.
    QString installDirectory() const { return path(QStringLiteral("Quorv 安装")); }
    // Every successful refresh in these tests returns this path and reports it as
    // cachedConfigPath.
    QString configPath() const { return installDirectory() + QStringLiteral("/data/config.json"); }

    // With failingSection, that builder raises while *fail is true and builds normally otherwise.
    SingboxConfigService service(std::optional<std::size_t> failingSection = std::nullopt,
                                 std::shared_ptr<bool> fail = nullptr) {
        SingboxSectionBuilders sections =
            SingboxSectionBuilders::fromStores(settings_, subscription_);
        // The failing-builder test indexes this array from 0 to 4, so it breaks dns, ntp,
        // inbounds, outbounds and route in that order.
        SingboxSectionBuilders::Builder* all[] = {&sections.dns, &sections.ntp, &sections.inbounds,
                                                  &sections.outbounds, &sections.route};
        if (failingSection) {
            // The builder is copied before its slot is overwritten, and the wrapper captures that
            // copy, so the wrapper calls the real builder instead of calling itself.
            SingboxSectionBuilders::Builder real = *all[*failingSection];
            *all[*failingSection] = [real, fail]() -> QCoro::Task<Json> {
                // The flag is shared with the test and read on every call, so the same service can
                // succeed once and then fail after the test sets it.
                if (*fail) {
                    throw JsonTypeError(QStringLiteral("类型错误: 测试"));
                }
                co_return co_await real();
            };
        }
        return SingboxConfigService(installDirectory(), std::move(sections));
    }
};

TEST_F(SingboxConfigServiceTest, WritesTheExpectedFilesIntoANewDataFolder) {
    const struct {
        const char* subscription;  // fixture, or none
        bool enableIpv6;
        const char* ruleDownloadDetour;
        const char* expected;
    } cases[] = {
        {nullptr, false, "direct", "empty.expected.json"},
        {"full.subscription.json", true, "proxy", "full.expected.json"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        // Each case starts with no install folder, so the service itself must create data/ before
        // writing.
        QDir(installDirectory()).removeRecursively();
        // With no fixture, "{}" stores an empty subscription record.
        storeSubscription(c.subscription ? readFile(fixture(c.subscription)).constData() : "{}");
        run(settings_.setEnableIpv6(c.enableIpv6));
        run(settings_.setRuleDownloadDetour(QString::fromLatin1(c.ruleDownloadDetour)));

        SingboxConfigService config = service();
        const QString written = run(config.refreshConfigFile());
        EXPECT_EQ(written, configPath());
        EXPECT_EQ(config.cachedConfigPath(), configPath());
        // The secret is random on each write, so it is read back from the file and substituted
        // into the expected text.
        const QString secret = writtenClashApiSecret(readFile(configPath()));
        EXPECT_FALSE(secret.isEmpty());
        EXPECT_EQ(config.clashApiSecret().value(), secret);
        // expectedFile reduces the fixture to compact JSON, so the written file must match that
        // compact form byte for byte.
        EXPECT_EQ(readFile(configPath()), expectedFile(c.expected, installDirectory(), secret));
        // Nothing left beside the file (the temporary file was renamed over it).
        EXPECT_EQ(QDir(installDirectory() + QStringLiteral("/data"))
                      .entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
                  QStringList{QStringLiteral("config.json")});
    }
}

TEST_F(SingboxConfigServiceTest, LogsEachStepInOrder) {
    SingboxConfigService config = service();
    LogCapture log;
    run(config.refreshConfigFile());
    const QStringList messages = log.messages();
    // The tenth line, the TUN key list, is copied from the output so the list compares equal; only
    // its prefix is checked, below.
    const QStringList expected{
        QStringLiteral("[SingboxConfigService] 强制刷新配置文件..."),
        QStringLiteral("Windows配置：使用安装目录 ") + installDirectory(),
        QStringLiteral("[buildDnsConfig] DNS配置生成完成，服务器数量: 5"),
        QStringLiteral("DNS配置构建成功"),
        QStringLiteral("NTP配置构建成功"),
        QStringLiteral("[buildInboundsConfig] 跳过IPv6地址"),
        QStringLiteral("[buildInboundsConfig] Windows平台：WinTUN驱动TUN配置"),
        QStringLiteral("[buildInboundsConfig] Windows: 跳过IPv6路由配置"),
        QStringLiteral("[buildInboundsConfig] Windows WinTUN TUN配置完成"),
        messages.value(9),  // the key list, checked with the section
        QStringLiteral("Inbounds配置构建成功"),
        QStringLiteral("[buildOutboundsConfig] Outbound配置生成完成，总计: 4个出站"),
        QStringLiteral("Outbounds配置构建成功"),
        QStringLiteral("[buildRouteConfig] 路由配置生成完成，规则数量: 2"),
        QStringLiteral("Route配置构建成功"),
        QStringLiteral("所有配置构建完成"),
        QStringLiteral("singbox-config.json 文件已写入: ") + configPath(),
        QStringLiteral("[SingboxConfigService] 配置文件刷新完成: ") + configPath(),
    };
    EXPECT_EQ(messages, expected);
    EXPECT_TRUE(
        messages.value(9).startsWith(QStringLiteral("[buildInboundsConfig] TUN配置已生成: (")));
}

TEST_F(SingboxConfigServiceTest, AFailingBuilderLeavesThePreviousFileAndRaisesItsError) {
    // There are five section builders, and each one is made to fail in turn.
    for (std::size_t failing = 0; failing < 5; ++failing) {
        SCOPED_TRACE(failing);
        auto fail = std::make_shared<bool>(false);
        SingboxConfigService config = service(failing, fail);
        // The first refresh runs with the flag off, so it writes a valid file and sets both the
        // cached path and the secret.
        run(config.refreshConfigFile());
        ASSERT_TRUE(config.cachedConfigPath().has_value());
        const QString secret = config.clashApiSecret().value();
        // Extra text and a non-UTF-8 byte make this content impossible for a fresh write to
        // produce, so an equal read afterwards shows the file was not touched.
        const QByteArray previous = readFile(configPath()) + "\n previous \xff bytes";
        writeFile(configPath(), previous);

        *fail = true;
        LogCapture log;
        try {
            run(config.refreshConfigFile());
            ADD_FAILURE() << "no error";
        } catch (const JsonTypeError& error) {
            EXPECT_EQ(errorText(error), QStringLiteral("类型错误: 测试"));
        }
        const QStringList messages = log.messages();
        EXPECT_TRUE(messages.contains(QStringLiteral("配置构建失败: 类型错误: 测试")));
        EXPECT_FALSE(messages.contains(QStringLiteral("所有配置构建完成")));
        EXPECT_EQ(readFile(configPath()), previous);
        // A failed refresh drops the cached path even though the old file still exists.
        EXPECT_FALSE(config.cachedConfigPath().has_value());
        // The running sing-box, if any, still has the previous file's secret.
        EXPECT_EQ(config.clashApiSecret().value(), secret);
    }
}

TEST_F(SingboxConfigServiceTest, AnUncreatableDataFolderFailsWithoutTheBuildLogLine) {
    // A plain file sits where the install folder belongs, so the data folder cannot be created.
    // The checks show that AppError is raised before any builder runs: there is neither a DNS
    // success line nor a build-failure line.
    writeFile(installDirectory(), "a file where the folder should be");
    SingboxConfigService config = service();
    LogCapture log;
    EXPECT_THROW(run(config.refreshConfigFile()), AppError);
    const QStringList messages = log.messages();
    EXPECT_FALSE(messages.join(QLatin1Char('\n')).contains(QStringLiteral("配置构建失败")));
    EXPECT_FALSE(messages.join(QLatin1Char('\n')).contains(QStringLiteral("DNS配置构建成功")));
    EXPECT_FALSE(config.cachedConfigPath().has_value());
}

TEST_F(SingboxConfigServiceTest, EachRefreshWritesAFreshSecretThatNoLogLineShows) {
    SingboxConfigService config = service();
    // Before any refresh, the secret is empty.
    EXPECT_TRUE(config.clashApiSecret().value().isEmpty());
    QStringList secrets;
    LogCapture log;
    for (int i = 0; i < 3; ++i) {
        run(config.refreshConfigFile());
        secrets.append(writtenClashApiSecret(readFile(configPath())));
        EXPECT_FALSE(secrets.back().isEmpty());
        EXPECT_EQ(config.clashApiSecret().value(), secrets.back());
    }
    EXPECT_NE(secrets[0], secrets[1]);
    EXPECT_NE(secrets[1], secrets[2]);
    EXPECT_NE(secrets[0], secrets[2]);
    // take returns all captured text as one string; none of the three secrets may appear in it.
    const QString lines = log.take();
    for (const QString& secret : secrets) {
        EXPECT_FALSE(lines.contains(secret));
    }
    // The header is "Bearer " followed by the most recent secret, here the third.
    EXPECT_EQ(config.clashApiSecret().bearerHeader(), "Bearer " + secrets[2].toLatin1());
}

TEST_F(SingboxConfigServiceTest, EachRefreshWritesWhatIsStoredThenAndClearCacheForgetsThePath) {
    SingboxConfigService config = service();
    run(config.refreshConfigFile());
    const Json first = Json::parse(readFile(configPath()).toStdString());
    // With IPv6 off there is one inbound address, and the empty subscription gives 4 outbounds.
    // After IPv6 is enabled and one server is stored, the next refresh gives 2 addresses and 5
    // outbounds, which shows that each refresh reads the stores again.
    EXPECT_EQ(first["inbounds"][0]["address"].size(), 1u);
    EXPECT_EQ(first["outbounds"].size(), 4u);

    run(settings_.setEnableIpv6(true));
    storeSubscription(R"({"servers": [{"address": "a.example", "port": 1, "protocol": "vless"}]})");
    run(config.refreshConfigFile());
    const Json second = Json::parse(readFile(configPath()).toStdString());
    EXPECT_EQ(second["inbounds"][0]["address"].size(), 2u);
    EXPECT_EQ(second["outbounds"].size(), 5u);

    LogCapture log;
    config.clearCache();
    EXPECT_FALSE(config.cachedConfigPath().has_value());
    EXPECT_EQ(log.messages(),
              QStringList{QStringLiteral("[SingboxConfigService] 清除配置文件缓存")});
}

}  // namespace
}  // namespace quorv::app::testing
