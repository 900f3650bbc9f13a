/*
 * Converts a time_t to local calendar time with the reentrant localtime_r.
 */
#include "host/platform/local_time.h"

namespace quorv::host::platform {

std::tm LocalTime(std::time_t time) {
    std::tm local{};
    ::localtime_r(&time, &local);
    return local;
}

}  // namespace quorv::host::platform
