#pragma once

#include <optional>
#include <string>
#include <vector>

namespace quorv::app::platform {

// Where an installed WebView2 runtime leaves its version ("pv"): a registry root (HKEY_LOCAL_
// MACHINE or HKEY_CURRENT_USER, as the text "HKLM" / "HKCU") and a key below it.
struct RegistryLocation {
    std::string root;
    std::string key;
};

// The machine-wide (32- and 64-bit views) and per-user places, in the order they are asked.
std::vector<RegistryLocation> webView2RuntimeLocations();

// The version of the installed WebView2 runtime: the first location with a "pv" that is neither
// empty nor "0.0.0.0". Nothing when none is installed; throws std::runtime_error when the
// registry cannot be read for another reason than a missing key or value.
std::optional<std::string> installedWebView2Version(
    const std::vector<RegistryLocation>& locations = webView2RuntimeLocations());

}  // namespace quorv::app::platform
