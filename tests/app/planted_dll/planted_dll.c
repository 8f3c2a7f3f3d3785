// Stands in for a system DLL that someone put beside the program under that
// DLL's name. Loaded, it leaves a mark beside itself, <its file name>.loaded,
// so that a test sees the program took it. It exports the functions the
// program would ask of the real one; each does nothing and reports a failure,
// so that a program that took it goes on running and can be ended in order.
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID reserved) {
    (void)reserved;
    if (reason != DLL_PROCESS_ATTACH) return TRUE;
    wchar_t mark[MAX_PATH + 16];
    const DWORD length = GetModuleFileNameW(self, mark, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return TRUE;
    lstrcatW(mark, L".loaded");
    HANDLE file = CreateFileW(mark, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    return TRUE;
}

// For functions that return a BOOL: FALSE.
int planted_false(void) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
}

// For functions that return an error code: one that is not success, so that
// no caller reads an output the function never wrote.
unsigned long planted_error(void) { return ERROR_NOT_SUPPORTED; }
