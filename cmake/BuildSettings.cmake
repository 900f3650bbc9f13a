# Build-time settings of the application. The defaults are development values
# only: a product build passes its own, e.g. -DQUORV_API_KEY=... -DQUORV_API_IV=...
set(QUORV_API_BASE_URL "https://api.example.com" CACHE STRING
    "Default account API base URL, HTTPS without a path (development default)")
set(QUORV_LEGACY_API_HOST "legacy-api.example.com" CACHE STRING
    "Host name an earlier release used for the account API (development default)")
set(QUORV_API_KEY "DevelopmentOnlyKey0000NotForProd" CACHE STRING
    "Account API key text, 32 ASCII letters and digits (development default, not a real key)")
set(QUORV_API_IV "DevOnlyIv0000000" CACHE STRING
    "Account API IV text, 16 ASCII letters and digits (development default, not a real IV)")
set(QUORV_NTP_HOST "time.example.com" CACHE STRING "NTP server host (development default)")
set(QUORV_CHECK_URL "https://check.example.com/generate_204" CACHE STRING
    "Connectivity-check URL (development default)")
set(QUORV_DETECT_SITE_WHOER "https://whoer.net" CACHE STRING "IP-check site: whoer")
set(QUORV_DETECT_SITE_IPINFO "https://ipinfo.io" CACHE STRING "IP-check site: ipinfo")
set(QUORV_DETECT_SITE_PING0 "https://ping0.cc" CACHE STRING "IP-check site: ping0")

function(quorv_check_setting name length)
    if(NOT "${${name}}" MATCHES "^[A-Za-z0-9]+$")
        message(FATAL_ERROR "${name} must consist of ASCII letters and digits")
    endif()
    string(LENGTH "${${name}}" actual)
    if(NOT actual EQUAL ${length})
        message(FATAL_ERROR "${name} must be ${length} characters long, not ${actual}")
    endif()
endfunction()
quorv_check_setting(QUORV_API_KEY 32)
quorv_check_setting(QUORV_API_IV 16)

foreach(setting QUORV_API_BASE_URL QUORV_LEGACY_API_HOST QUORV_NTP_HOST QUORV_CHECK_URL
        QUORV_DETECT_SITE_WHOER QUORV_DETECT_SITE_IPINFO QUORV_DETECT_SITE_PING0)
    if("${${setting}}" MATCHES "[\"\\\\]")
        message(FATAL_ERROR "${setting} must not contain quotes or backslashes")
    endif()
endforeach()

file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/generated/quorv/build_settings.h @ONLY CONTENT [=[
#pragma once

// Generated from the CMake cache (cmake/BuildSettings.cmake); do not edit.
namespace quorv::build {
inline constexpr const char* kApiBaseUrl = "@QUORV_API_BASE_URL@";
inline constexpr const char* kLegacyApiHost = "@QUORV_LEGACY_API_HOST@";
inline constexpr const char* kApiKey = "@QUORV_API_KEY@";
inline constexpr const char* kApiIv = "@QUORV_API_IV@";
inline constexpr const char* kNtpHost = "@QUORV_NTP_HOST@";
inline constexpr const char* kCheckUrl = "@QUORV_CHECK_URL@";
inline constexpr const char* kDetectSiteWhoer = "@QUORV_DETECT_SITE_WHOER@";
inline constexpr const char* kDetectSiteIpinfo = "@QUORV_DETECT_SITE_IPINFO@";
inline constexpr const char* kDetectSitePing0 = "@QUORV_DETECT_SITE_PING0@";
}  // namespace quorv::build
]=])
