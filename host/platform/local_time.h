#pragma once

#include <ctime>

namespace quorv::host::platform {

// Thread-safe conversion of a calendar time to the local broken-down time.
std::tm LocalTime(std::time_t time);

}  // namespace quorv::host::platform
