#include "tunnel/known_hosts.h"

#include <gtest/gtest.h>

#include "platform/in_memory_registry.h"
#include "platform/registry_values.h"
#include "support/host_keys.h"

// The refused key a store remembers, and its replacement of the recorded
// key, which must write exactly the key whose fingerprint the user was shown.
namespace tunnel {
namespace {

using testsupport::hostKeyA;
using testsupport::hostKeyB;
using testsupport::hostKeyC;
using testsupport::presentedKey;

constexpr const char* address = "tunnel.example:22";

class KnownHostsTest : public ::testing::Test {
protected:
    // The recorded key of `address`, or "" when there is none.
    std::string recorded() {
        auto key = registry.openCurrentUserKey(knownHostsKeyPath, platform::keyQueryValue);
        if (!key) return "";
        auto value = (*key)->queryValue(address);
        return value ? platform::stringOf(*value).value_or("") : "";
    }
    void record(const std::string& line) {
        auto key = registry.createCurrentUserKey(knownHostsKeyPath, platform::keySetValue);
        ASSERT_TRUE(key);
        ASSERT_TRUE(platform::setStringValue(**key, address, line));
    }

    platform::InMemoryRegistry registry;
    RegistryKnownHosts hosts{registry};
};

TEST_F(KnownHostsTest, AChangedKeyIsRefusedByCodeAndRememberedWithBothFingerprints) {
    EXPECT_FALSE(hosts.refused(address));
    ASSERT_TRUE(hosts.check(address, presentedKey(hostKeyA)));  // first use
    EXPECT_FALSE(hosts.refused(address));

    const auto changed = hosts.check(address, presentedKey(hostKeyB));
    ASSERT_FALSE(changed);
    EXPECT_TRUE(common::isCode(changed.error(), common::ErrorCode::hostKeyChanged));
    const auto refused = hosts.refused(address);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->recordedFingerprint, hostKeyA.fingerprint);
    EXPECT_EQ(refused->presentedFingerprint, hostKeyB.fingerprint);
    EXPECT_FALSE(hosts.refused("other.example:22"));

    // The recorded key presented again: nothing is left to decide on.
    ASSERT_TRUE(hosts.check(address, presentedKey(hostKeyA)));
    EXPECT_FALSE(hosts.refused(address));
    EXPECT_FALSE(hosts.replace(address, hostKeyB.fingerprint));
    EXPECT_EQ(recorded(), hostKeyA.line);
}

TEST_F(KnownHostsTest, ReplaceWritesOnlyTheKeyWhoseFingerprintWasShown) {
    struct Case {
        const char* name;
        const testsupport::HostKey* presentedSince;  // presented after the key shown, or nullptr
        const char* recordedMeanwhile;               // a record changed after the refusal, or nullptr
        const char* shown;                           // the fingerprint the user agreed to
        bool replaced;
        const char* left;  // the record afterwards
    };
    const Case cases[] = {
        {"the key shown is the one refused", nullptr, nullptr, hostKeyB.fingerprint, true, hostKeyB.line},
        {"another key was presented since", &hostKeyC, nullptr, hostKeyB.fingerprint, false, hostKeyA.line},
        {"a fingerprint never presented", nullptr, nullptr, hostKeyC.fingerprint, false, hostKeyA.line},
        {"the record changed since", nullptr, hostKeyC.line, hostKeyB.fingerprint, false, hostKeyC.line},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(record(hostKeyA.line));
        ASSERT_FALSE(hosts.check(address, presentedKey(hostKeyB)));
        if (c.presentedSince != nullptr) {
            ASSERT_FALSE(hosts.check(address, presentedKey(*c.presentedSince)));
        }
        if (c.recordedMeanwhile != nullptr) {
            ASSERT_NO_FATAL_FAILURE(record(c.recordedMeanwhile));
        }

        EXPECT_EQ(hosts.replace(address, c.shown).has_value(), c.replaced);
        EXPECT_EQ(recorded(), c.left);
        if (c.replaced) {
            EXPECT_FALSE(hosts.refused(address)) << "a replaced key is no longer pending";
            EXPECT_TRUE(hosts.check(address, presentedKey(hostKeyB)));
            EXPECT_FALSE(hosts.replace(address, c.shown)) << "only once";
        }
    }
}

}  // namespace
}  // namespace tunnel
