#include <gtest/gtest.h>

#include "app/utils/import_link.h"

namespace quorv::app {
namespace {

TEST(ImportLink, AcceptsOnlyABoundedPrintableSdwanString) {
    // The prefix is 8 characters long, so this string is exactly kMaxLength long, and one more
    // character must be refused.
    const QString longest = QStringLiteral("sdwan://") + QString(import_link::kMaxLength - 8, u'Q');
    struct Case {
        QString text;
        bool accepted;
    };
    const Case cases[] = {
        {QStringLiteral("sdwan://dTpwI2h0dHBzOi8vYXBpLmV4YW1wbGU="), true},
        {QStringLiteral("sdwan://"), true},  // the import itself reports an empty string
        {longest, true},
        {longest + u'Q', false},
        {QStringLiteral("SDWAN://dTpw"), false},
        {QStringLiteral("file:///etc/passwd"), false},
        {QStringLiteral("smb://server/share"), false},
        {QStringLiteral("https://example.com/sdwan://dTpw"), false},
        {QStringLiteral("/home/user/sdwan://x"), false},
        {QStringLiteral(" sdwan://dTpw"), false},
        {QStringLiteral("sdwan://dTpw\nactivate"), false},
        {QStringLiteral("sdwan://dTpw dTpw"), false},
        {QStringLiteral("sdwan://dTpw\x7f"), false},
        {QStringLiteral("sdwan://dTpw账户"), false},
        {QStringLiteral("--flag"), false},
        {QString(), false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.text.left(60).toStdString());
        const QString reason = import_link::refusal(test.text);
        EXPECT_EQ(reason.isEmpty(), test.accepted) << reason.toStdString();
    }
}

TEST(ImportLink, ReasonsNeverQuoteTheArgument) {
    const QString secret = QStringLiteral("c2EyvwF3IDZjr5B5f2Sg");
    // Covers three refusals (too long, holding a space, another scheme); none of their reasons may
    // contain the text after the scheme.
    for (const QString& text : {QStringLiteral("sdwan://") + secret + QString(5000, u'A'),
                                QStringLiteral("sdwan://") + secret + QStringLiteral(" x"),
                                QStringLiteral("other://") + secret}) {
        const QString reason = import_link::refusal(text);
        ASSERT_FALSE(reason.isEmpty());
        EXPECT_FALSE(reason.contains(secret)) << reason.toStdString();
    }
}

TEST(ImportLink, FindTakesTheFirstLinkAndReportsEveryOtherArgument) {
    QStringList reasons;
    // The second sdwan link is acceptable too, yet it is reported along with the two other
    // arguments, three reasons in all.
    const auto link =
        import_link::find({QStringLiteral("--flag"), QStringLiteral("sdwan://first"),
                           QStringLiteral("sdwan://second"), QStringLiteral("file:///tmp/x")},
                          [&](const QString& reason) { reasons.append(reason); });
    ASSERT_TRUE(link.has_value());
    EXPECT_EQ(*link, QStringLiteral("sdwan://first"));
    EXPECT_EQ(reasons.size(), 3);

    reasons.clear();
    // An argument refused for its space gives no link and one reason, and an empty list reports
    // nothing.
    EXPECT_FALSE(import_link::find({QStringLiteral("sdwan://a b")},
                                   [&](const QString& reason) { reasons.append(reason); }));
    EXPECT_EQ(reasons.size(), 1);
    EXPECT_FALSE(import_link::find({}, [](const QString&) { ADD_FAILURE(); }));
}

}  // namespace
}  // namespace quorv::app
