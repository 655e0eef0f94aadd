// datagram_test.cpp - the announcement's datagrams: the loopback targets the loopback-only
// setting names, the refusal of every other address under it, and one datagram over loopback.
#include "platform/datagram.h"
#include "platform/socket.h"
#include "platform/thread.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

namespace {

using Platform::DatagramTarget;

constexpr std::uint32_t Address(unsigned a, unsigned b, unsigned c, unsigned d)
{
    return a << 24 | b << 16 | c << 8 | d;
}

/// Sets the loopback-only variable for one test and puts the old value back.
class LoopbackSetting {
public:
    explicit LoopbackSetting(const char* value)
    {
        const char* saved = Platform::EnvironmentValue(Platform::loopbackOnlyVariable);
        had = saved != nullptr;
        keep = saved ? saved : "";
        Platform::SetEnvironmentValue(Platform::loopbackOnlyVariable, value);
    }
    ~LoopbackSetting() { Platform::SetEnvironmentValue(Platform::loopbackOnlyVariable, had ? keep.c_str() : nullptr); }

private:
    bool had = false;
    std::string keep;
};

TEST(Datagram, TheSettingNamesOnlyLoopbackTargets)
{
    struct Case {
        const char* value;
        std::vector<DatagramTarget> targets;
    };
    const std::vector<Case> cases = {
        {"1", {}},
        {"", {}},
        {"127.0.0.1", {{Address(127, 0, 0, 1), 10246}}},
        {"127.0.0.1:4000, 10.1.2.3:5 127.3.2.1\t192.168.0.255",
         {{Address(127, 0, 0, 1), 4000}, {Address(127, 3, 2, 1), 10246}}},
        {"127.0.0.1:0,127.0.0.1:70000,127.0.0.1:x,127.0.0.1:", {}},
        {"localhost,::1,0.0.0.0,255.255.255.255", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Platform::LoopbackTargets(c.value, 10246), c.targets) << c.value;
}

TEST(Datagram, UnderTheSettingTheScanAnswersItsTargetsAndOtherAddressesAreRefused)
{
    const LoopbackSetting setting("127.0.0.1:4000,10.0.0.255");
    const std::vector<DatagramTarget> expected = {{Address(127, 0, 0, 1), 4000}};
    EXPECT_EQ(Platform::BroadcastTargets(10246), expected);

    const int s = Platform::CreateDatagramSocket();
    ASSERT_NE(s, Platform::invalidSocket);
    ASSERT_TRUE(Platform::BindDatagramSocket(s, 0));
    // A fault stands in front of the system call: should the refusal ever fail, the send still
    // goes nowhere. The refusal comes first, so the fault is still there for the next send.
    Platform::FailSocketCall(Platform::SocketCall::Send, EIO, 1);
    for (const DatagramTarget& outside :
         {DatagramTarget{Address(10, 0, 0, 255), 10246}, DatagramTarget{Address(255, 255, 255, 255), 10246}}) {
        const char byte = 1;
        EXPECT_EQ(Platform::SendDatagram(s, &byte, 1, outside), -1);
        EXPECT_EQ(Platform::LastSocketError(), 10013);
    }
    const char byte = 1;
    EXPECT_EQ(Platform::SendDatagram(s, &byte, 1, {Address(127, 0, 0, 1), 9}), -1);
    EXPECT_EQ(Platform::LastSocketError(), Platform::WinsockCodeOfErrno(EIO)); // the fault took this one
    Platform::FailSocketCall(Platform::SocketCall::Send, 0, 0);
    Platform::CloseSocket(s);
}

TEST(Datagram, OneDatagramCrossesLoopback)
{
    const LoopbackSetting setting("1");
    const int receiver = Platform::CreateDatagramSocket();
    const int sender = Platform::CreateDatagramSocket();
    ASSERT_TRUE(Platform::BindDatagramSocket(receiver, 0));
    ASSERT_TRUE(Platform::BindDatagramSocket(sender, 0));
    ASSERT_TRUE(Platform::EnableDatagramBroadcast(sender));
    const std::uint16_t port = Platform::DatagramSocketPort(receiver);
    ASSERT_NE(port, 0);
    const char text[] = "announce";
    EXPECT_EQ(Platform::SendDatagram(sender, text, sizeof text, {Address(127, 0, 0, 1), port}),
              static_cast<std::int64_t>(sizeof text));
    char got[64] = {};
    EXPECT_EQ(Platform::ReceiveDatagram(receiver, got, sizeof got, 2000), static_cast<std::int64_t>(sizeof text));
    EXPECT_STREQ(got, text);
    EXPECT_EQ(Platform::ReceiveDatagram(receiver, got, sizeof got, 50), 0); // nothing more: a time-out
    Platform::CloseSocket(sender);
    Platform::CloseSocket(receiver);
}

} // namespace
