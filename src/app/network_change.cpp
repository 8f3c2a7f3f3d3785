#include "app/network_change.h"

#include <winsock2.h>
#include <ws2ipdef.h>
#include <iphlpapi.h>

namespace app {

namespace {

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
    auto* context = const_cast<std::function<void()>*>(&changed_);
    if (NotifyIpInterfaceChange(AF_UNSPEC, interfaceChanged, context, FALSE, &interfaces_) != NO_ERROR) {
        interfaces_ = nullptr;
    }
    if (NotifyUnicastIpAddressChange(AF_UNSPEC, addressChanged, context, FALSE, &addresses_) != NO_ERROR) {
        addresses_ = nullptr;
    }
}

NetworkChangeWatch::~NetworkChangeWatch() {
    if (interfaces_ != nullptr) CancelMibChangeNotify2(interfaces_);
    if (addresses_ != nullptr) CancelMibChangeNotify2(addresses_);
}

}  // namespace app
