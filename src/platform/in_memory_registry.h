#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry.h"

namespace platform {

enum class RegistryOperation { Open, Create, Query, Set, Delete };

// A current-user hive held in memory: what the portable core uses where there
// is no Windows registry, and what tests use to make chosen operations fail.
// It behaves as the Windows registry does where the store can tell: names
// compare without regard to ASCII case, types and data are kept byte for byte,
// a key opened without a right refuses the operations that need it, and
// creating a key creates its parents. Errors carry Win32 codes with the
// English Windows text. Safe to use from several threads; the registry must
// outlive the keys opened on it.
class InMemoryRegistry final : public Registry {
public:
    InMemoryRegistry();
    ~InMemoryRegistry() override;

    common::Result<std::unique_ptr<RegistryKey>> openCurrentUserKey(std::string_view path, KeyRights rights) override;
    common::Result<std::unique_ptr<RegistryKey>> createCurrentUserKey(std::string_view path, KeyRights rights) override;

    // From now on `operation` fails with the Win32 error `code` whenever it
    // names `name`: a key path for Open and Create, a value name (in any key)
    // for Query, Set and Delete. Lasts until clearFailures.
    void failOperation(RegistryOperation operation, std::string_view name, long code);
    void clearFailures();

private:
    class Key;
    struct Hive;

    std::unique_ptr<Hive> hive_;
};

}  // namespace platform
