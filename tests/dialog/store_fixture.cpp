/*
 * Puts the store key in this user's registry into a known state and supplies the records tests
 * save and compare. Clearing undoes a shut key first, so a test may end with the store unwritable.
 * Reading back goes through config::LoadServers, and a failure there fails the test.
 */
#include "store_fixture.h"

#include <windows.h>

#include "config/store.h"
#include "test_keys.h"

namespace dialogtest {

namespace {

const wchar_t storeKey[] = L"Software\\Corvix\\Client";

}  // namespace

void setStoreWritable(bool writable) {
    HKEY key = nullptr;
    // Does nothing when the key does not exist.
    if (RegOpenKeyExW(HKEY_CURRENT_USER, storeKey, 0, WRITE_DAC, &key) != ERROR_SUCCESS) return;
    SECURITY_DESCRIPTOR descriptor;
    InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION);
    alignas(8) unsigned char buffer[256];
    auto* acl = reinterpret_cast<ACL*>(buffer);
    InitializeAcl(acl, sizeof buffer, ACL_REVISION);
    if (!writable) {
        // Reading stays allowed; writing is refused.
        SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
        PSID everyone = nullptr;
        AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &everyone);
        // WRITE_DAC stays granted so that a later call can open the key and lift the restriction.
        AddAccessAllowedAce(acl, ACL_REVISION, KEY_READ | WRITE_DAC, everyone);
        FreeSid(everyone);
    }
    // A present but null DACL grants everyone full access; an empty one would refuse everyone.
    SetSecurityDescriptorDacl(&descriptor, TRUE, writable ? nullptr : acl, FALSE);
    RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, &descriptor);
    RegCloseKey(key);
}

void clearStore() {
    setStoreWritable(true);
    RegDeleteTreeW(HKEY_CURRENT_USER, storeKey);
    // RegDeleteKeyW refuses a key that has subkeys, so the parent goes only once nothing else is
    // under it.
    RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\Corvix");
    (void)config::setAutostartRunKey(false);  // absent already when no test set it
}

config::ServerConfig keyedRecord(const std::string& server, std::int64_t remotePort, const std::string& type) {
    config::ServerConfig record;
    record.Server = server;
    record.PrivateKey = std::string(config::testkeys::rsaPrivateKey);
    record.PublicKey = std::string(config::testkeys::rsaPublicKey);
    record.RemotePort = remotePort;
    record.TunnelType = type;
    return record;
}

std::vector<config::ServerConfig> storedServers() {
    auto servers = config::LoadServers();
    // The message, and so error(), is evaluated only when the check fails.
    EXPECT_TRUE(servers) << servers.error().text();
    return servers ? *servers : std::vector<config::ServerConfig>{};
}

}  // namespace dialogtest
