// Reads what Windows reads from an executable before it runs it: the icon group, the version
// resource and the manifest, and the subsystem in its header.
//   resource_check EXE gui|console requireAdministrator|asInvoker
// Prints each mismatch; exit code 0 when there is none, 1 otherwise, 2 on bad arguments.
#include <windows.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Counts failed Expect calls; main returns 1 whenever it is above zero, so a run prints every
// mismatch before failing.
int failures = 0;

void Expect(bool condition, const char* what) {
    if (!condition) {
        std::printf("mismatch: %s\n", what);
        ++failures;
    }
}

std::wstring Widen(const char* text) {
    std::wstring wide;
    for (; *text != '\0'; ++text) {
        wide += static_cast<wchar_t>(*text);  // the arguments are ASCII paths and words
    }
    return wide;
}

std::string ManifestOf(HMODULE module) {
    // Resource type 24 with ID 1 is the manifest Windows reads for an executable; if none is found
    // the empty string fails every manifest check.
    HRSRC resource = ::FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
    if (resource == nullptr) {
        return {};
    }
    const auto* data = static_cast<const char*>(::LockResource(::LoadResource(module, resource)));
    // Copies the bytes into a std::string because the resource memory belongs to the loaded
    // module, which main frees right after.
    return data == nullptr ? std::string() : std::string(data, ::SizeofResource(module, resource));
}

std::wstring VersionString(const std::vector<BYTE>& info, const wchar_t* name) {
    wchar_t* value = nullptr;
    UINT length = 0;
    // Looks up a single language and code page block; strings stored under another block come back
    // empty and show as mismatches.
    const std::wstring path = std::wstring(L"\\StringFileInfo\\040904b0\\") + name;
    if (!::VerQueryValueW(info.data(), path.c_str(), reinterpret_cast<void**>(&value), &length) ||
        value == nullptr) {
        return {};
    }
    return std::wstring(value);
}

void CheckVersion(const std::wstring& path) {
    // Size 0 means no version resource or a failed query; either counts as one mismatch and the
    // other version checks are skipped.
    const DWORD size = ::GetFileVersionInfoSizeW(path.c_str(), nullptr);
    std::vector<BYTE> info(size);
    if (size == 0 || !::GetFileVersionInfoW(path.c_str(), 0, size, info.data())) {
        Expect(false, "a version resource");
        return;
    }
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    if (!::VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length)) {
        Expect(false, "the fixed version information");
        return;
    }
    Expect(fixed->dwFileVersionMS == 0x00010004 && fixed->dwFileVersionLS == 0x00020001,
           "file version 1.4.2.1");
    Expect(fixed->dwProductVersionMS == 0x00010004 && fixed->dwProductVersionLS == 0x00020001,
           "product version 1.4.2.1");
    Expect(VersionString(info, L"ProductVersion") == L"1.4.2+1", "ProductVersion \"1.4.2+1\"");
    Expect(VersionString(info, L"FileVersion") == L"1.4.2+1", "FileVersion \"1.4.2+1\"");
    Expect(VersionString(info, L"ProductName") == L"Quorvdesk", "ProductName \"Quorvdesk\"");
}

WORD SubsystemOf(const char* path) {
    std::ifstream file(path, std::ios::binary);
    IMAGE_DOS_HEADER dos{};
    file.read(reinterpret_cast<char*>(&dos), sizeof dos);
    IMAGE_NT_HEADERS64 nt{};
    // e_lfanew is the offset of the NT headers; if the file is short or unreadable the stream
    // fails and 0 is returned, which matches neither subsystem.
    file.seekg(dos.e_lfanew);
    file.read(reinterpret_cast<char*>(&nt), sizeof nt);
    return file ? nt.OptionalHeader.Subsystem : 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: resource_check EXE gui|console LEVEL\n");
        return 2;
    }
    const std::wstring path = Widen(argv[1]);
    // Any second argument other than gui expects the console subsystem.
    const bool gui = std::string(argv[2]) == "gui";
    // Loaded as a data file and image resource only, so the executable's code is not run and its
    // resources can still be queried by handle.
    HMODULE module = ::LoadLibraryExW(path.c_str(), nullptr,
                                      LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (module == nullptr) {
        std::printf("cannot read %s (%lu)\n", argv[1], ::GetLastError());
        return 1;
    }
    Expect(::FindResourceW(module, MAKEINTRESOURCEW(101), MAKEINTRESOURCEW(14)) != nullptr,
           "icon group 101");
    const std::string manifest = ManifestOf(module);
    // argv[3] is used as given inside level="...", so any execution level can be checked, not only
    // the two in the usage.
    const std::string level = std::string("level=\"") + argv[3] + "\"";
    Expect(manifest.find(level) != std::string::npos, "the manifest's execution level");
    Expect(manifest.find("uiAccess=\"false\"") != std::string::npos, "no UI access");
    Expect(manifest.find(">PerMonitorV2<") != std::string::npos, "PerMonitorV2 DPI awareness");
    Expect(manifest.find(">UTF-8</activeCodePage>") != std::string::npos, "UTF-8 code page");
    Expect(manifest.find("{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}") != std::string::npos,
           "Windows 10 as a supported OS");
    ::FreeLibrary(module);
    // Version data is read again by path, so it works after the module is freed.
    CheckVersion(path);
    Expect(
        SubsystemOf(argv[1]) == (gui ? IMAGE_SUBSYSTEM_WINDOWS_GUI : IMAGE_SUBSYSTEM_WINDOWS_CUI),
        gui ? "the GUI subsystem" : "the console subsystem");
    return failures == 0 ? 0 : 1;
}
