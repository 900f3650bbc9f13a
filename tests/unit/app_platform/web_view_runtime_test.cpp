/*
 * Tests installedWebView2Version, which checks a list of registry locations in order and returns
 * the first pv value that is a real version. The fixture writes pv values under a test key in
 * HKEY_CURRENT_USER and removes the whole tree after each test.
 */
#include "app/platform/web_view_runtime.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

namespace quorv::app::platform {
namespace {

// Places under a private per-user key, removed again after each test.
class WebView2VersionTest : public ::testing::Test {
protected:
    static constexpr const wchar_t* kBase = L"Software\\QuorvdeskTest\\WebView2";

    // RegDeleteTreeW removes the key together with all its subkeys; any error is ignored.
    ~WebView2VersionTest() override { ::RegDeleteTreeW(HKEY_CURRENT_USER, kBase); }

    // Builds the same path as kBase plus the name, in narrow form for RegistryLocation.
    static std::string key(const char* name) {
        return std::string("Software\\QuorvdeskTest\\WebView2\\") + name;
    }
    static void write(const char* name, const wchar_t* version) {
        // Widens one char at a time, which holds only for the ASCII names the tests use.
        const std::wstring path = std::wstring(kBase) + L"\\" +
                                  std::wstring(name, name + std::char_traits<char>::length(name));
        HKEY handle = nullptr;
        ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_WRITE,
                                    nullptr, &handle, nullptr),
                  ERROR_SUCCESS);
        // The size in bytes includes the terminating NUL, so an empty version still writes one
        // wchar_t.
        const DWORD bytes = static_cast<DWORD>((wcslen(version) + 1) * sizeof(wchar_t));
        ::RegSetValueExW(handle, L"pv", 0, REG_SZ, reinterpret_cast<const BYTE*>(version), bytes);
        ::RegCloseKey(handle);
    }
};

TEST_F(WebView2VersionTest, FirstPlaceWithARealVersionWins) {
    const std::vector<RegistryLocation> places = {{"HKCU", key("missing")},
                                                  {"HKCU", key("removed")},
                                                  {"HKCU", key("empty")},
                                                  {"HKCU", key("installed")},
                                                  {"HKCU", key("later")}};
    write("removed", L"0.0.0.0");
    write("empty", L"");
    write("installed", L"120.0.2210.91");
    write("later", L"99.0.0.1");
    EXPECT_EQ(installedWebView2Version(places), std::optional<std::string>("120.0.2210.91"));
}

TEST_F(WebView2VersionTest, NothingInstalledIsNoVersion) {
    write("removed", L"0.0.0.0");
    EXPECT_EQ(installedWebView2Version({{"HKCU", key("missing")}, {"HKCU", key("removed")}}),
              std::nullopt);
    // An empty list also gives no version.
    EXPECT_EQ(installedWebView2Version({}), std::nullopt);
}

}  // namespace
}  // namespace quorv::app::platform
