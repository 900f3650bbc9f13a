// The stand-in account API as a program, for tests that drive quorvctl end to end.
// Usage: account_api_server CA_FILE [SCENARIO] [USER PASSWORD]
// Writes the certificate authority to CA_FILE, prints "PORT <n>" and serves until killed.
#include <QCoreApplication>
#include <QFile>

#include <cstdio>
#include <map>

#include "tests/support/account_api/account_api_server.h"

using quorv::testing::AccountApiScenario;

// Three argument shapes are accepted: one (the CA file, with the ok scenario), two (plus a
// scenario name) and four (plus user and password). Three is refused because a user would come
// without a password, and a second argument must be one of the five names in the map.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    const std::map<QString, AccountApiScenario> scenarios{
        {QStringLiteral("ok"), AccountApiScenario::ok},
        {QStringLiteral("refused"), AccountApiScenario::refused},
        {QStringLiteral("status500"), AccountApiScenario::status500},
        {QStringLiteral("dataBadPadding"), AccountApiScenario::dataBadPadding},
        {QStringLiteral("hang"), AccountApiScenario::hang},
    };
    if (args.isEmpty() || args.size() == 3 || args.size() > 4 ||
        (args.size() >= 2 && scenarios.count(args[1]) == 0)) {
        std::fprintf(stderr,
                     "usage: account_api_server CA_FILE [ok|refused|status500|"
                     "dataBadPadding|hang] [USER PASSWORD]\n");
        return 2;
    }
    quorv::testing::AccountApiServer server;
    if (args.size() >= 2) {
        server.setScenario(scenarios.at(args[1]));
    }
    if (args.size() == 4) {
        server.setAccount(args[2], args[3]);
    }
    // The CA file is written and closed before listening, so by the time the PORT line appears a
    // client can already read the whole certificate. A short write counts as a failure.
    QFile ca(args[0]);
    if (!ca.open(QIODevice::WriteOnly) || ca.write(server.certificates().caCertificatePem) !=
                                              server.certificates().caCertificatePem.size()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(args[0]));
        return 1;
    }
    ca.close();
    if (!server.listen()) {
        std::fprintf(stderr, "cannot listen\n");
        return 1;
    }
    std::printf("PORT %u\n", unsigned(server.port()));
    // Flushed at once because stdout to a pipe is block-buffered and the reader waits for this
    // line before connecting.
    std::fflush(stdout);
    return app.exec();
}
