// listen_loopback_test.cpp - the loopback-only setting: with the variable set, a listening
// address for "every interface" becomes the loopback address.
#include "platform/socket.h"
#include "platform/thread.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ListenLoopback, TheVariableBindsEveryListeningAddressToLoopback)
{
    const char* saved = Platform::EnvironmentValue(Platform::loopbackOnlyVariable);
    const std::string keep = saved ? saved : "";
    struct Case {
        const char* value;
        bool loopback;
    };
    for (const Case& c : {Case{nullptr, false}, Case{"0", false}, Case{"", false}, Case{"1", true}}) {
        ASSERT_TRUE(Platform::SetEnvironmentValue(Platform::loopbackOnlyVariable, c.value));
        EXPECT_EQ(Platform::ListenOnLoopbackOnly(), c.loopback);
        // The address bytes as the system lays them out: IPv4's four after family and port,
        // IPv6's sixteen after family, port and flow label.
        unsigned char storage[Platform::addressCapacity];
        ASSERT_EQ(Platform::MakeListenAddress(Platform::addressFamilyIPv4, false, 4000, storage), 16);
        const unsigned char v4[4] = {127, 0, 0, 1};
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(storage[4 + i], c.loopback ? v4[i] : 0) << (c.value ? c.value : "unset");
        ASSERT_EQ(Platform::MakeListenAddress(Platform::addressFamilyIPv6, false, 4000, storage), 28);
        for (int i = 0; i < 16; ++i)
            EXPECT_EQ(storage[8 + i], c.loopback && i == 15 ? 1 : 0);
    }
    Platform::SetEnvironmentValue(Platform::loopbackOnlyVariable, saved ? keep.c_str() : nullptr);
}

} // namespace
