#include "app/network_change.h"

#include <winsock2.h>
#include <ws2ipdef.h>
#include <iphlpapi.h>

#include "platform/win32/system_library.h"

namespace app {

namespace {

// IPHLPAPI is not a KnownDLL: it comes from System32 only, looked up once.
struct IpHelper {
    platform::SystemLibrary library;
    decltype(&NotifyIpInterfaceChange) notifyInterfaceChange;
    decltype(&NotifyUnicastIpAddressChange) notifyAddressChange;
    decltype(&CancelMibChangeNotify2) cancelNotify;
};

common::Result<IpHelper> loadIpHelper() {
    auto library = platform::SystemLibrary::load(L"iphlpapi.dll");
    if (!library) return common::fail(library.error());
    auto interfaceChange = library->function<decltype(&NotifyIpInterfaceChange)>("NotifyIpInterfaceChange");
    if (!interfaceChange) return common::fail(interfaceChange.error());
    auto addressChange = library->function<decltype(&NotifyUnicastIpAddressChange)>("NotifyUnicastIpAddressChange");
    if (!addressChange) return common::fail(addressChange.error());
    auto cancel = library->function<decltype(&CancelMibChangeNotify2)>("CancelMibChangeNotify2");
    if (!cancel) return common::fail(cancel.error());
    return IpHelper{std::move(*library), *interfaceChange, *addressChange, *cancel};
}

// Never freed: the system may still call a callback of ours from a thread of
// the DLL's while the process ends.
const common::Result<IpHelper>& ipHelper() {
    static const auto* loaded = new common::Result<IpHelper>(loadIpHelper());
    return *loaded;
}

// A removal never brings a server back within reach; an interface that came
// up, changed or got an address may.
bool mayReachMore(MIB_NOTIFICATION_TYPE type) { return type == MibAddInstance || type == MibParameterNotification; }

VOID WINAPI interfaceChanged(PVOID context, PMIB_IPINTERFACE_ROW, MIB_NOTIFICATION_TYPE type) {
    if (mayReachMore(type)) (*static_cast<const std::function<void()>*>(context))();
}

VOID WINAPI addressChanged(PVOID context, PMIB_UNICASTIPADDRESS_ROW, MIB_NOTIFICATION_TYPE type) {
    if (mayReachMore(type)) (*static_cast<const std::function<void()>*>(context))();
}

}  // namespace

NetworkChangeWatch::NetworkChangeWatch(std::function<void()> changed) : changed_(std::move(changed)) {
    const auto& functions = ipHelper();
    // Without the DLL the watch is left out, as when a registration is refused.
    if (!functions) return;
    auto* context = const_cast<std::function<void()>*>(&changed_);
    if (functions->notifyInterfaceChange(AF_UNSPEC, interfaceChanged, context, FALSE, &interfaces_) != NO_ERROR) {
        interfaces_ = nullptr;
    }
    if (functions->notifyAddressChange(AF_UNSPEC, addressChanged, context, FALSE, &addresses_) != NO_ERROR) {
        addresses_ = nullptr;
    }
}

NetworkChangeWatch::~NetworkChangeWatch() {
    // A registration exists only when the functions were found.
    if (interfaces_ != nullptr) ipHelper()->cancelNotify(interfaces_);
    if (addresses_ != nullptr) ipHelper()->cancelNotify(addresses_);
}

}  // namespace app
