/*
 * Splits a time_t into local-time calendar fields through localtime_s.
 */
#include "host/platform/local_time.h"

namespace quorv::host::platform {

std::tm LocalTime(std::time_t time) {
    std::tm local{};
    ::localtime_s(&local, &time);
    return local;
}

}  // namespace quorv::host::platform
