#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "config/server_config.h"

namespace dialogtest {

// Removes the store key, the Auto-enable preference and the Run entry.
void clearStore();
// Opens or shuts the store key to everyone: a store that cannot be written.
void setStoreWritable(bool writable);

// A record with the test key pair, as Save would store it.
config::ServerConfig keyedRecord(const std::string& server, std::int64_t remotePort, const std::string& type);

// The store as LoadServers reads it; empty (and a failure) when it cannot.
std::vector<config::ServerConfig> storedServers();

// Each test starts and ends with an empty store.
class ClearedStoreTest : public ::testing::Test {
protected:
    ClearedStoreTest() { clearStore(); }
    ~ClearedStoreTest() override { clearStore(); }
};

}  // namespace dialogtest
