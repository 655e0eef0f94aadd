// serverAddress_test.cpp - the server address: hosts with and without ports, the port forms the
// core's notation allows, and ports that are refused however they would wrap.
#include "client/components/network/serverAddress.h"

#include <gtest/gtest.h>

#include <string>

#include "include/except/exception.h"

namespace {

TEST(ServerAddress, ParsesHostsAndPortsAndRefusesEveryOtherPortText)
{
    struct Case {
        const char* text;
        const char* host; ///< null: refused
        unsigned port;
    };
    // Without a colon the port is 10247, but a colon demands a number, so "h:" is refused. 0x283A
    // is 10298. Cut to 16 bits, 65536 would become 0 and -1 would become 65535; 4294977543 is 2^32
    // + 10247 and would turn into the default port. The bounds 0 and 65535 themselves are
    // accepted.
    const Case cases[] = {
        {"localhost", "localhost", 10247}, {"h:10250", "h", 10250},   {"h:+80", "h", 80},
        {"h:0x283A", "h", 10298},           {"h:0", "h", 0},           {"h:65535", "h", 65535},
        {":20000", "", 20000},              {"", "", 10247},           {"h:65536", nullptr, 0},
        {"h:4294977543", nullptr, 0},       {"h:", nullptr, 0},        {"h:0x", nullptr, 0},
        {"h:0xfg", nullptr, 0},             {"h:-1", nullptr, 0},      {"h:1:2", nullptr, 0},
        {"h:99999999999999999999", nullptr, 0},
    };
    for (const Case& c : cases) {
        if (!c.host) {
            try {
                Network::ServerAddress::Parse(c.text);
                ADD_FAILURE() << c.text << " was accepted";
            } catch (const Except::Program::ParameterFault& fault) {
                const std::string text(c.text);
                // The port text is everything after the first colon, so "h:1:2" must be reported
                // with the port '1:2'. Every refused row has a colon, so the search always finds
                // one.
                const std::string port = text.substr(text.find(':') + 1);
                EXPECT_EQ(std::string(fault.Message()),
                          "Unable to parse port component '" + port + "' of '" + text + "'");
            }
            continue;
        }
        const Network::ServerAddress address = Network::ServerAddress::Parse(c.text);
        EXPECT_EQ(std::string(address.host.c_str()), c.host) << c.text;
        EXPECT_EQ(address.port, c.port) << c.text;
    }
}

TEST(ServerAddress, ShowsThePortUnlessItIsTheDefault)
{
    // Only 10247 is left out. Port 0 is shown like any other port and does not mean that none was
    // given.
    EXPECT_EQ(std::string(Network::ServerAddress{"h", 10247}.ToString().c_str()), "h");
    EXPECT_EQ(std::string(Network::ServerAddress{"h", 10250}.ToString().c_str()), "h:10250");
    EXPECT_EQ(std::string(Network::ServerAddress{"h", 0}.ToString().c_str()), "h:0");
}

} // namespace
