// A program that finds its DLLs as a program does by default: it imports
// COMCTL32, CRYPT32 and IPHLPAPI and loads NETAPI32 by bare name, without
// restricting where DLLs come from. Beside planted DLLs it must take them;
// when it does not, a test that looks for their marks could show nothing.
#include <winsock2.h>
#include <ws2ipdef.h>
#include <windows.h>
#include <commctrl.h>
#include <wincrypt.h>
#include <iphlpapi.h>

int main(void) {
    INITCOMMONCONTROLSEX classes = {sizeof classes, ICC_TAB_CLASSES};
    (void)InitCommonControlsEx(&classes);
    DATA_BLOB none = {0, NULL};
    (void)CryptUnprotectData(&none, NULL, NULL, NULL, NULL, 0, &none);
    (void)CancelMibChangeNotify2(NULL);
    HMODULE netapi = LoadLibraryW(L"netapi32.dll");
    if (netapi != NULL) FreeLibrary(netapi);
    return 0;
}
