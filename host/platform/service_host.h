#pragma once

#include <string>

namespace quorv::host::platform {

// The body of a long-running service: Run blocks until Stop (from any thread) ends it.
class ServiceBody {
public:
    virtual ~ServiceBody() = default;
    // The exit code: 0 after a requested stop.
    virtual int Run() = 0;
    virtual void Stop() = 0;
};

// Runs the body the way the platform runs services. Linux: in the foreground, as systemd runs
// it; SIGTERM, SIGINT and SIGHUP call Stop. Windows: as the service `name` of the service
// control manager (its stop and shutdown controls call Stop, its status follows the body), or,
// with foreground, as a console program whose Ctrl+C calls Stop. Answers the exit code.
int RunAsService(const std::string& name, bool foreground, ServiceBody& body);

// Registers the service `name` to start automatically with the system and run `commandLine`
// (the executable and its arguments) as LocalSystem, and starts it. Windows only; elsewhere the
// package's systemd unit does this. False with the reason in error.
bool InstallService(const std::string& name, const std::string& displayName,
                    const std::string& commandLine, std::string& error);
// Stops and removes the service `name`. Windows only.
bool UninstallService(const std::string& name, std::string& error);

}  // namespace quorv::host::platform
