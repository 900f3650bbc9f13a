// A later start of the client reduced to its hand-over, for the two-process test:
//   quorv_second_instance_helper <lock name> <running window's title>
// Exits 0 after the hand-over and the dismissed message; 2 on bad arguments; 3 when it got the
// lock, i.e. it would have been the first instance.
#include <string>

#include "host/platform/instance_lock.h"
#include "host/platform/win32/window_shell.h"

int main() {
    using namespace quorv::host::platform;
    const std::vector<std::string> arguments = GetCommandLineArguments();
    if (arguments.size() != 2) {
        return 2;
    }
    InstanceLock lock(arguments[0]);
    if (lock.acquire()) {
        return 3;
    }
    const std::wstring title = Utf16FromUtf8(arguments[1]);
    ActivateRunningInstance(kRunnerWindowClass, title.c_str());
    ShowAlreadyRunningMessage();
    return 0;
}
