// An empty DLL: the manager only proves that wintun.dll is present and loadable.
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) {
    return TRUE;
}
