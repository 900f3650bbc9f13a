#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace quorv::app::platform {

// The seven facts of this computer that the device id is made from, in order, each as text:
// memory in MB, logical processors, fully qualified host name, user name, and the operating
// system's major, minor and build (Linux: patch) numbers. Throws std::runtime_error when a
// fact cannot be read.
std::vector<std::string> collectDeviceFacts();

}  // namespace quorv::app::platform
