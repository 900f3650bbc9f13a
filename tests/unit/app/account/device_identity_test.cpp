/*
 * Tests DeviceService, which derives a device id as the SHA-256 hex digest of machine facts joined
 * with '_', and tests which AppInfoService values persist. Facts and clock can be injected, so the
 * tests check the joining, the fallbacks when facts are empty or their source throws, and that an
 * id is held for the life of the service. AppInfoService tests run on StoreFixture and read back
 * through a second service.
 */
#include <QRegularExpression>

#include <gtest/gtest.h>

#include "app/services/app_info_service.h"
#include "app/services/device_service.h"
#include "tests/unit/app/account/account_test_support.h"

namespace quorv::app::testing {
namespace {

// A device id is exactly 64 lowercase hex digits, the length of a SHA-256 digest in hex.
bool isDeviceId(const QString& id) {
    static const QRegularExpression pattern(QStringLiteral("^[0-9a-f]{64}$"));
    return pattern.match(id).hasMatch();
}

// Uses the real facts of the machine; two separate services must compute the same id.
TEST(DeviceService, TheIdOfThisComputerIsStableAcrossRunsAndWellFormed) {
    DeviceService first;
    DeviceService second;
    const QString id = run(first.getDeviceId());
    EXPECT_TRUE(isDeviceId(id)) << id.toStdString();
    EXPECT_EQ(run(second.getDeviceId()), id);
    EXPECT_EQ(run(first.getPlatform()), QStringLiteral("windows"));
    EXPECT_FALSE(run(first.getSystemVersion()).isEmpty());
}

TEST(DeviceService, TheIdIsTheDigestOfTheNonEmptyFactsJoined) {
    const auto facts = [](std::vector<std::string> list) { return [list]() { return list; }; };
    // Empty facts are skipped before joining, so the empty third fact leaves no double underscore.
    DeviceService device(facts({"16000", "8", "", "alice", "10", "0", "19045"}));
    EXPECT_EQ(run(device.getDeviceId()),
              DeviceService::sha256Hex(QStringLiteral("16000_8_alice_10_0_19045")));
    DeviceService other(facts({"16000", "8", "", "bob", "10", "0", "19045"}));
    EXPECT_NE(run(other.getDeviceId()), run(device.getDeviceId()));
    // When every fact is empty, the digest input is the fixed text windows_fallback.
    DeviceService nothing(facts({"", ""}));
    EXPECT_EQ(run(nothing.getDeviceId()),
              DeviceService::sha256Hex(QStringLiteral("windows_fallback")));
    // A known digest, so that the hashing itself is checked.
    EXPECT_EQ(DeviceService::sha256Hex(QStringLiteral("abc")),
              QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
}

// The fact source throws, so the id is the digest of fallback_ plus the clock's milliseconds. The
// second call reuses it without asking for facts again, so calls stays 1.
TEST(DeviceService, AFailingFactGivesTheTimeBasedFallbackHeldForTheRun) {
    int calls = 0;
    DeviceService device(
        [&calls]() -> std::vector<std::string> {
            ++calls;
            throw std::runtime_error("no facts");
        },
        [] { return QDateTime::fromMSecsSinceEpoch(1700000000000, Qt::UTC); });
    const QString id = run(device.getDeviceId());
    EXPECT_EQ(id, DeviceService::sha256Hex(QStringLiteral("fallback_1700000000000")));
    EXPECT_EQ(run(device.getDeviceId()), id);
    EXPECT_EQ(calls, 1);
}

using AppInfoServiceTest = StoreFixture;

TEST_F(AppInfoServiceTest, DefaultsAndStoredValues) {
    AppInfoService info(opener());
    // A setter called before init is not kept: imei still reads empty after init.
    run(info.setImei(QStringLiteral("ignored before init")));
    EXPECT_EQ(info.imei(), QString());
    run(info.init());
    EXPECT_EQ(info.channel(), QStringLiteral("GW"));
    EXPECT_EQ(info.imei(), QString());
    EXPECT_EQ(info.platform(), QString());
    EXPECT_EQ(info.systemVersion(), QString());
    run(info.setImei(QStringLiteral("id")));
    // setChannel takes no argument and stores GW, checked in the raw store rather than through
    // next.
    run(info.setChannel());
    run(info.setPlatform(QStringLiteral("windows")));
    run(info.setSystemVersion(QStringLiteral("v")));
    AppInfoService next(opener());
    run(next.init());
    EXPECT_EQ(next.imei(), QStringLiteral("id"));
    EXPECT_EQ(store()->getString(QStringLiteral("channel")), QStringLiteral("GW"));
    EXPECT_EQ(next.platform(), QStringLiteral("windows"));
    EXPECT_EQ(next.systemVersion(), QStringLiteral("v"));
}

}  // namespace
}  // namespace quorv::app::testing
