#include "host/platform/service_host.h"

#include <windows.h>

#include <vector>

#include "host/platform/win32/system_text.h"

namespace quorv::host::platform {
namespace {

struct ServiceRun {
    std::wstring name;
    ServiceBody* body = nullptr;
    SERVICE_STATUS_HANDLE status = nullptr;
    int exitCode = 0;
};

// The service control manager calls ServiceMain and the console its handler without a context
// of ours: the one run of this process is handed over here before either can be called.
ServiceRun* g_run = nullptr;

void Report(ServiceRun& run, DWORD state, DWORD exitCode = 0) {
    SERVICE_STATUS status{};
    status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status.dwCurrentState = state;
    status.dwControlsAccepted =
        state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
    if (exitCode != 0) {
        status.dwWin32ExitCode = ERROR_SERVICE_SPECIFIC_ERROR;
        status.dwServiceSpecificExitCode = exitCode;
    }
    status.dwWaitHint = state == SERVICE_STOP_PENDING ? 5000 : 0;
    ::SetServiceStatus(run.status, &status);
}

DWORD WINAPI OnControl(DWORD control, DWORD, void*, void* context) {
    auto& run = *static_cast<ServiceRun*>(context);
    switch (control) {
        case SERVICE_CONTROL_STOP:
        case SERVICE_CONTROL_SHUTDOWN:
            Report(run, SERVICE_STOP_PENDING);
            run.body->Stop();
            return NO_ERROR;
        case SERVICE_CONTROL_INTERROGATE:
            return NO_ERROR;
        default:
            return ERROR_CALL_NOT_IMPLEMENTED;
    }
}

void WINAPI ServiceMain(DWORD, LPWSTR*) {
    ServiceRun& run = *g_run;
    run.status = ::RegisterServiceCtrlHandlerExW(run.name.c_str(), &OnControl, &run);
    if (run.status == nullptr) {
        run.exitCode = 1;
        return;
    }
    Report(run, SERVICE_RUNNING);
    run.exitCode = run.body->Run();
    Report(run, SERVICE_STOPPED, static_cast<DWORD>(run.exitCode));
}

BOOL WINAPI OnConsoleControl(DWORD) {
    g_run->body->Stop();
    return TRUE;
}

int RunInForeground(ServiceRun& run) {
    ::SetConsoleCtrlHandler(&OnConsoleControl, TRUE);
    run.exitCode = run.body->Run();
    ::SetConsoleCtrlHandler(&OnConsoleControl, FALSE);
    return run.exitCode;
}

// An owned service-manager handle.
class ScHandle {
public:
    explicit ScHandle(SC_HANDLE handle) : handle_(handle) {}
    ~ScHandle() {
        if (handle_ != nullptr) {
            ::CloseServiceHandle(handle_);
        }
    }
    ScHandle(const ScHandle&) = delete;
    ScHandle& operator=(const ScHandle&) = delete;

    SC_HANDLE get() const { return handle_; }

private:
    SC_HANDLE handle_;
};

// Asks again while the service is still starting: only a running one takes the stop.
void StopAndWait(SC_HANDLE service) {
    for (int attempt = 0; attempt < 200; ++attempt) {
        SERVICE_STATUS status{};
        if (!::QueryServiceStatus(service, &status) || status.dwCurrentState == SERVICE_STOPPED) {
            return;
        }
        if (status.dwCurrentState == SERVICE_RUNNING) {
            ::ControlService(service, SERVICE_CONTROL_STOP, &status);
        }
        ::Sleep(100);
    }
}

void WaitUntilGone(SC_HANDLE manager, const std::wstring& name) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        const ScHandle service(::OpenServiceW(manager, name.c_str(), SERVICE_QUERY_STATUS));
        if (service.get() == nullptr && ::GetLastError() == ERROR_SERVICE_DOES_NOT_EXIST) {
            return;
        }
        ::Sleep(100);
    }
}

bool WaitUntilRunning(SC_HANDLE service, DWORD startError) {
    if (startError != ERROR_SERVICE_REQUEST_TIMEOUT) {
        ::SetLastError(startError);
        return false;
    }
    for (int attempt = 0; attempt < 300; ++attempt) {
        SERVICE_STATUS status{};
        if (!::QueryServiceStatus(service, &status)) {
            return false;
        }
        if (status.dwCurrentState == SERVICE_RUNNING) {
            return true;
        }
        ::Sleep(100);
    }
    ::SetLastError(startError);
    return false;
}

// Waits out a database locked by the start of other services (at boot), and a start the manager
// gave up waiting for that still comes up (a cold start under Wine does).
bool Start(SC_HANDLE service) {
    for (int attempt = 0; attempt < 60; ++attempt) {
        if (::StartServiceW(service, 0, nullptr)) {
            return true;
        }
        const DWORD error = ::GetLastError();
        if (error != ERROR_SERVICE_DATABASE_LOCKED) {
            return WaitUntilRunning(service, error);
        }
        ::Sleep(500);
    }
    return false;
}

}  // namespace

int RunAsService(const std::string& name, bool foreground, ServiceBody& body) {
    ServiceRun run{Wide(name), &body, nullptr, 0};
    g_run = &run;
    if (foreground) {
        return RunInForeground(run);
    }
    SERVICE_TABLE_ENTRYW table[] = {{run.name.data(), &ServiceMain}, {nullptr, nullptr}};
    if (!::StartServiceCtrlDispatcherW(table)) {
        // Started from a console rather than by the service manager.
        return ::GetLastError() == ERROR_FAILED_SERVICE_CONTROLLER_CONNECT ? RunInForeground(run)
                                                                           : 1;
    }
    return run.exitCode;
}

bool InstallService(const std::string& name, const std::string& displayName,
                    const std::string& commandLine, std::string& error) {
    const ScHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE));
    if (manager.get() == nullptr) {
        error = SystemError("OpenSCManager");
        return false;
    }
    // LocalSystem: the rights for the TUN adapter and for the pipe it guards with its DACL.
    const ScHandle service(::CreateServiceW(
        manager.get(), Wide(name).c_str(), Wide(displayName).c_str(), SERVICE_ALL_ACCESS,
        SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
        Wide(commandLine).c_str(), nullptr, nullptr, nullptr, nullptr, nullptr));
    if (service.get() == nullptr) {
        error = SystemError("CreateService");
        return false;
    }
    std::wstring description = L"Runs sing-box for the Quorvdesk window of each user.";
    SERVICE_DESCRIPTIONW text{description.data()};
    ::ChangeServiceConfig2W(service.get(), SERVICE_CONFIG_DESCRIPTION, &text);
    if (!Start(service.get())) {
        error = SystemError("StartService");
        return false;
    }
    return true;
}

bool UninstallService(const std::string& name, std::string& error) {
    const ScHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (manager.get() == nullptr) {
        error = SystemError("OpenSCManager");
        return false;
    }
    {
        const ScHandle service(::OpenServiceW(manager.get(), Wide(name).c_str(),
                                              SERVICE_STOP | SERVICE_QUERY_STATUS | DELETE));
        if (service.get() == nullptr) {
            error = SystemError("OpenService");
            return false;
        }
        StopAndWait(service.get());
        if (!::DeleteService(service.get())) {
            error = SystemError("DeleteService");
            return false;
        }
    }
    // Deleting only marks it; it is gone once every handle is closed, so that an install right
    // after can make it again.
    WaitUntilGone(manager.get(), Wide(name));
    return true;
}

}  // namespace quorv::host::platform
