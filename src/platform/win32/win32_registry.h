#pragma once

#include "platform/registry.h"

namespace platform {

// The real current-user hive (HKEY_CURRENT_USER) through advapi32.
class Win32Registry final : public Registry {
public:
    common::Result<std::unique_ptr<RegistryKey>> openCurrentUserKey(std::string_view path, KeyRights rights) override;
    common::Result<std::unique_ptr<RegistryKey>> createCurrentUserKey(std::string_view path, KeyRights rights) override;
};

}  // namespace platform
