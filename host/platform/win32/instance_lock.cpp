/*
 * Holds a named mutex whose existence marks a running instance: acquire answers false when the
 * mutex already exists, and release closes the handle.
 */
#include "host/platform/instance_lock.h"

#include <windows.h>

#include <string>
#include <utility>

#include "host/platform/win32/window_shell.h"

namespace quorv::host::platform {

InstanceLock::InstanceLock(std::string name) : name_(std::move(name)) {}

InstanceLock::~InstanceLock() {
    release();
}

bool InstanceLock::acquire() {
    // Released first, so a second acquire does not find its own mutex.
    release();
    const std::wstring name = Utf16FromUtf8(name_);
    failure_.clear();
    HANDLE handle = ::CreateMutexW(nullptr, FALSE, name.c_str());
    if (handle == nullptr) {
        failure_ = "CreateMutexW failed: " + std::to_string(::GetLastError());
        return true;
    }
    // Another holder made it; the handle is closed at once so that this process does not keep the
    // mutex alive.
    if (::GetLastError() == ERROR_ALREADY_EXISTS) {
        ::CloseHandle(handle);
        return false;
    }
    handle_ = handle;
    return true;
}

void InstanceLock::release() {
    if (handle_ != nullptr) {
        ::CloseHandle(handle_);
        handle_ = nullptr;
    }
}

bool InstanceLock::held() const {
    return handle_ != nullptr;
}

}  // namespace quorv::host::platform
