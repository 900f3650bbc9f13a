#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "engine/binary_messenger.h"
#include "engine/method_codec.h"
#include "engine/task_runner.h"
#include "host/native_logger.h"
#include "host/vpn_manager.h"

namespace quorv::test {

// A temporary install folder: data/ with the stand-in sing-box under its product name, a
// configuration file, and a per-user folder for the log.
class InstallFolder {
public:
    InstallFolder();
    ~InstallFolder();
    InstallFolder(const InstallFolder&) = delete;
    InstallFolder& operator=(const InstallFolder&) = delete;

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path dataDirectory() const { return root_ / "data"; }
    std::filesystem::path configPath() const { return root_ / "data" / "config.json"; }
    std::filesystem::path userDirectory() const { return root_ / "user"; }
    // data/sing-box-<suffix>[.exe]
    std::filesystem::path singBoxPath(const std::string& suffix) const;
    // The stand-in installed under the suffix this machine prefers.
    void installSingBox();
    void installSingBox(const std::string& suffix);
    void removeSingBox();

private:
    std::filesystem::path root_;
};

// The suffix the manager looks for first on this machine: "amd64" or "arm64".
std::string PreferredSuffix();
std::string OtherSuffix();

// Sets the stand-in's environment variables for the next start; clears them on destruction.
class FakeSingBoxEnvironment {
public:
    FakeSingBoxEnvironment();
    ~FakeSingBoxEnvironment();
    void set(const std::string& name, const std::string& value);

private:
    void clearAll();
};

// A host as the window sets it up: a VpnManager on its own long-lived host thread, served on the
// real messenger, called from another thread with encoded calls only.
class VpnHost {
public:
    VpnHost(host::VpnManagerOptions options, host::NativeLogger& logger);
    ~VpnHost();
    VpnHost(const VpnHost&) = delete;
    VpnHost& operator=(const VpnHost&) = delete;

    engine::MethodReply call(const std::string& method,
                             const engine::EncodableValue& arguments = {});
    // Destroys the manager on the host thread, as the window's exit does.
    void destroyManager();

private:
    std::shared_ptr<engine::ThreadTaskRunner> hostRunner_;
    std::shared_ptr<engine::ThreadTaskRunner> callerRunner_;
    engine::BinaryMessenger messenger_;
    std::unique_ptr<host::VpnManager> manager_;
};

// Options with the short timings tests use.
host::VpnManagerOptions TestOptions(const InstallFolder& folder);

engine::EncodableValue StartArguments(const std::filesystem::path& configPath);
std::map<std::string, bool> ReadinessOf(const engine::MethodReply& reply);

// Readable forms for assertions.
std::string Describe(const engine::MethodReply& reply);
bool IsSuccess(const engine::MethodReply& reply, const engine::EncodableValue& value);
bool IsError(const engine::MethodReply& reply, const std::string& code, const std::string& message);

std::string ReadFile(const std::filesystem::path& path);
// The stand-in's process id from its pid file; 0 when the file is not there (yet).
std::int64_t ReadPid(const std::filesystem::path& path);
// Gone, or a zombie nobody reaped yet.
bool ProcessGone(std::int64_t pid);
// Open descriptors (Linux) or handles (Windows) of this process.
int OpenHandleCount();

}  // namespace quorv::test

namespace quorv::test {

// Puts a loadable TUN driver library at data/wintun.dll (Windows: a real DLL; Linux: a file the
// manager can open read-write, standing in for the TUN device).
void InstallTunDriver(const InstallFolder& folder);

}  // namespace quorv::test
