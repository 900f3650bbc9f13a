#pragma once

#include <QCoro/QCoroTask>
#include <QStringList>

#include <string_view>

namespace quorv::ctl {

// Exit codes shared by every command.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

struct Command {
    const char* name;
    const char* usage;  // arguments after the command name, for the help text
    QCoro::Task<int> (*run)(QStringList args);
};

// Standard output belongs to the commands' results. The services and the host log on standard
// output too, so from this call on their lines go to standard error; printOut still reaches the
// original standard output. Called once by main before any command runs.
void routeLogsToStandardError();

// Prints one line to the results / standard error (UTF-8, flushed).
void printOut(std::string_view line);
void printOut(const QString& line);
void printErr(const QString& line);

QCoro::Task<int> runVersion(QStringList args);

// Account commands, against the per-user preferences store (account_commands.cpp).
QCoro::Task<int> runImport(QStringList args);
QCoro::Task<int> runLogin(QStringList args);
QCoro::Task<int> runRefresh(QStringList args);
QCoro::Task<int> runShow(QStringList args);

// Writes the sing-box configuration file as a connect does; prints its path or, with --print,
// its content (config_command.cpp).
QCoro::Task<int> runConfig(QStringList args);

// Connects through the VPN service and stays until SIGINT or SIGTERM (then disconnects) or the
// tunnel is lost; prints each state change and the traffic totals (connect_command.cpp).
QCoro::Task<int> runConnect(QStringList args);

// Calls on the VPN channel, one JSON array per input line, one JSON reply per output line
// (channel_command.cpp).
QCoro::Task<int> runChannel(QStringList args);

}  // namespace quorv::ctl
