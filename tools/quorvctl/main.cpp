/*
 * Dispatches the first argument to its kCommands entry. Logs are routed to standard error before
 * QCoreApplication exists. A missing or unknown command prints the usage and returns 2 without
 * starting the event loop. Otherwise the command's coroutine runs from the event loop, and its
 * exit code becomes the process's exit code.
 */
#include <QCoreApplication>
#include <QTimer>

#include <array>

#include "tools/quorvctl/command.h"

namespace quorv::ctl {
namespace {

const std::array kCommands{
    Command{"version", "", &runVersion},
    Command{"import", "STRING [--ipv6]", &runImport},
    Command{"login", "USER PASSWORD [--ipv6] [--rule-download-detour direct|proxy]", &runLogin},
    Command{"refresh", "", &runRefresh},
    Command{"show", "", &runShow},
    Command{"config", "[--print]", &runConfig},
    Command{"connect", "", &runConnect},
    Command{"channel", "[--install-dir DIR]", &runChannel},
};

void printUsage() {
    printErr(QStringLiteral("usage: quorvctl COMMAND [ARGS...]"));
    printErr(QStringLiteral("commands:"));
    for (const Command& command : kCommands) {
        printErr(QStringLiteral("  %1 %2").arg(QLatin1String(command.name),
                                               QLatin1String(command.usage)));
    }
}

const Command* findCommand(const QString& name) {
    for (const Command& command : kCommands) {
        if (name == QLatin1String(command.name)) {
            return &command;
        }
    }
    return nullptr;
}

// An exception escaping the command leaves code at 1. A usage code also prints that command's
// usage line, trimmed for commands with no arguments.
QCoro::Task<> runAndQuit(const Command& command, QStringList args) {
    int code = kExitFailure;
    try {
        code = co_await command.run(std::move(args));
    } catch (const std::exception& error) {
        printErr(QString::fromUtf8(error.what()));
    }
    if (code == kExitUsage) {
        printErr(QStringLiteral("usage: quorvctl %1 %2")
                     .arg(QLatin1String(command.name), QLatin1String(command.usage))
                     .trimmed());
    }
    QCoreApplication::exit(code);
}

}  // namespace
}  // namespace quorv::ctl

int main(int argc, char** argv) {
    using namespace quorv::ctl;
    routeLogsToStandardError();
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    if (args.isEmpty()) {
        printUsage();
        return kExitUsage;
    }
    const Command* command = findCommand(args.takeFirst());
    if (command == nullptr) {
        printUsage();
        return kExitUsage;
    }
    // The zero-delay timer starts the coroutine inside exec, so QCoreApplication::exit reaches a
    // running loop.
    QTimer::singleShot(0, &app, [command, args]() { runAndQuit(*command, args); });
    return app.exec();
}
