// Tests of the shared network functions: error names, the errno and resolver mapping, address texts.
#include "include/net/network.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <netdb.h>
#include <string>

#include "platform/socket.h"

// Checks error naming and address texts mostly from tables, each row giving an input and the exact
// text expected. Errors pass through two stages: the platform layer turns an errno or resolver
// code into a Winsock number, and TCP::SocketErrorName turns that number into a name. Addresses go
// the same way, from MakeNumericAddress, which fills a buffer and returns its length, to
// AddressToString, which needs both. Failed rows print their input, since the loops share one
// assertion.
TEST(SocketErrorName, NamesTheWinsockCodes)
{
    // Zero, meaning no error, gives an empty text and not "Unknown Error", so callers can tell the
    // two apart.
    const struct {
        int code;
        const char* name;
    } cases[] = {
        {0, ""},
        {6, "WSA_INVALID_HANDLE"},
        {8, "WSA_NOT_ENOUGH_MEMORY"},
        {87, "WSA_INVALID_PARAMETER"},
        {995, "WSA_OPERATION_ABORTED"},
        {996, "WSA_IO_INCOMPLETE"},
        {997, "WSA_IO_PENDING"},
        {10004, "WSAEINTR"},
        {10009, "WSAEBADF"},
        {10013, "WSAEACCES"},
        {10014, "WSAEFAULT"},
        {10022, "WSAEINVAL"},
        {10024, "WSAEMFILE"},
        {10035, "WSAEWOULDBLOCK"},
        {10048, "WSAEADDRINUSE"},
        {10054, "WSAECONNRESET"},
        {10061, "WSAECONNREFUSED"},
        {10067, "WSAEPROCLIM"},
        {10071, "WSAEREMOTE"},
        {10091, "WSASYSNOTREADY"},
        {10092, "WSAVERNOTSUPPORTED"},
        {10093, "WSANOTINITIALISED"},
        {10101, "WSAEDISCON"},
        {11001, "WSAHOST_NOT_FOUND"},
        {11002, "WSATRY_AGAIN"},
        {11003, "WSANO_RECOVERY"},
        {11004, "WSANO_DATA"},
        // neighbours of the named codes, and codes nobody names
        {-1, "Unknown Error"},
        {5, "Unknown Error"},
        {10034, "Unknown Error"},
        {10072, "Unknown Error"},
        {12345, "Unknown Error"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(TCP::SocketErrorName(c.code), c.name) << c.code;
}

TEST(SocketErrorName, EveryCodeOfTheContinuousRunHasItsOwnName)
{
    std::string previous;
    for (int code = 10035; code <= 10071; ++code) {
        const std::string name = TCP::SocketErrorName(code);
        // A search limited to position 0 can match only at the start, so this is a prefix test. It
        // also rejects "Unknown Error", and so any gap in the run.
        EXPECT_EQ(name.rfind("WSAE", 0), 0u) << code;
        // Compares each name with the one before it, which catches an entry repeated next to
        // itself. The first round compares with the empty string.
        EXPECT_NE(name, previous) << code;
        previous = name;
    }
}

TEST(SocketErrorMapping, ErrnoValuesBecomeWinsockCodes)
{
    // An errno without a counterpart becomes -1, which is then named "Unknown Error", as the last
    // two rows show. Zero stays zero, and ENOMEM maps to 8, outside the 10000 range of the socket
    // codes.
    const struct {
        int error;
        int code;
        const char* name;
    } cases[] = {
        {0, 0, ""},
        {ECONNREFUSED, 10061, "WSAECONNREFUSED"},
        {ECONNRESET, 10054, "WSAECONNRESET"},
        {EADDRINUSE, 10048, "WSAEADDRINUSE"},
        {EADDRNOTAVAIL, 10049, "WSAEADDRNOTAVAIL"},
        {ETIMEDOUT, 10060, "WSAETIMEDOUT"},
        {ENETUNREACH, 10051, "WSAENETUNREACH"},
        {EHOSTUNREACH, 10065, "WSAEHOSTUNREACH"},
        {ECONNABORTED, 10053, "WSAECONNABORTED"},
        {ENOTCONN, 10057, "WSAENOTCONN"},
        {EPIPE, 10058, "WSAESHUTDOWN"},
        {EAGAIN, 10035, "WSAEWOULDBLOCK"},
        {EINPROGRESS, 10036, "WSAEINPROGRESS"},
        {ENOTSOCK, 10038, "WSAENOTSOCK"},
        {EAFNOSUPPORT, 10047, "WSAEAFNOSUPPORT"},
        {EMFILE, 10024, "WSAEMFILE"},
        {EBADF, 10009, "WSAEBADF"},
        {EINVAL, 10022, "WSAEINVAL"},
        {EACCES, 10013, "WSAEACCES"},
        {ENOMEM, 8, "WSA_NOT_ENOUGH_MEMORY"},
        {ENOENT, -1, "Unknown Error"},
        {EIO, -1, "Unknown Error"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Platform::WinsockCodeOfErrno(c.error), c.code) << c.error;
        // Runs both stages together, so a correct number that the name table lacks would still
        // fail.
        EXPECT_STREQ(TCP::SocketErrorName(Platform::WinsockCodeOfErrno(c.error)), c.name) << c.error;
    }
}

TEST(SocketErrorMapping, ResolverCodesBecomeWinsockCodes)
{
    const struct {
        int code;
        // The errno that goes with EAI_SYSTEM. That resolver code says only that a system call
        // failed, so the name has to come from here: EMFILE gives "WSAEMFILE".
        int systemError;
        const char* name;
    } cases[] = {
        {0, 0, ""},
        {EAI_NONAME, 0, "WSAHOST_NOT_FOUND"},
        {EAI_AGAIN, 0, "WSATRY_AGAIN"},
        {EAI_FAIL, 0, "WSANO_RECOVERY"},
        {EAI_NODATA, 0, "WSANO_DATA"},
        {EAI_FAMILY, 0, "WSAEAFNOSUPPORT"},
        {EAI_MEMORY, 0, "WSA_NOT_ENOUGH_MEMORY"},
        {EAI_SYSTEM, EMFILE, "WSAEMFILE"},
        {EAI_SERVICE, 0, "Unknown Error"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(TCP::SocketErrorName(Platform::WinsockCodeOfResolverError(c.code, c.systemError)), c.name)
            << c.code;
}

TEST(SocketErrorMapping, AFailedCallRecordsItsCodeForTheCallingThread)
{
    // Makes the next socket creation fail with this errno; the last argument is the number of
    // calls to fail.
    Platform::FailSocketCall(Platform::SocketCall::Create, ECONNREFUSED, 1);
    EXPECT_EQ(Platform::CreateStreamSocket(Platform::addressFamilyIPv4), Platform::invalidSocket);
    // Read on the thread that made the failed call, and before any other socket call could record
    // something else.
    EXPECT_STREQ(TCP::LastSocketErrorName(), "WSAECONNREFUSED");
    // the fault was used up: the next call reaches the system
    const int s = Platform::CreateStreamSocket(Platform::addressFamilyIPv4);
    EXPECT_NE(s, Platform::invalidSocket);
    Platform::CloseSocket(s);
}

TEST(AddressToString, NumericTextsWithAndWithoutPort)
{
    // The brackets appear only when a port follows an IPv6 address, where its own colons would
    // make the port ambiguous: "[fe80::1]:8000", but "fe80::1" alone.
    const struct {
        const char* host;
        bool withPort;
        const char* text;
    } cases[] = {
        {"192.168.1.5", true, "192.168.1.5:8000"},
        {"192.168.1.5", false, "192.168.1.5"},
        {"fe80::1", true, "[fe80::1]:8000"},
        {"fe80::1", false, "fe80::1"},
        {"127.0.0.1", true, "localhost:8000"},
        {"127.0.0.1", false, "localhost"},
        {"::1", true, "localhost:8000"},
        {"::1", false, "localhost"},
        {"127.0.0.2", true, "127.0.0.2:8000"}, // only the two loopback names are "localhost"
        {"0.0.0.0", true, "0.0.0.0:8000"},
    };
    for (const auto& c : cases) {
        unsigned char address[Platform::addressCapacity];
        const int length = Platform::MakeNumericAddress(c.host, 8000, address);
        // Stops the test if the text could not be parsed, since the buffer would then hold no
        // usable address for the next call.
        ASSERT_GT(length, 0) << c.host;
        EXPECT_STREQ(TCP::AddressToString(address, length, c.withPort).c_str(), c.text) << c.host;
    }
}

TEST(AddressToString, NoAddress)
{
    unsigned char address[Platform::addressCapacity] = {};
    // A length of 0 means no address, whatever the buffer holds, and asking for a port adds
    // nothing to the text.
    EXPECT_STREQ(TCP::AddressToString(address, 0, true).c_str(), "<No Address>");
    EXPECT_STREQ(TCP::AddressToString(address, 0, false).c_str(), "<No Address>");
    // an address of an unknown family cannot be named either
    address[0] = 0xFF;
    // The length is not zero this time, so it is the unknown family that leads to the placeholder.
    EXPECT_STREQ(TCP::AddressToString(address, 16, true).c_str(), "<No Address>");
}

// Both calls must succeed, so code that needs the network can initialise it without knowing
// whether that has been done already.
TEST(InitNetwork, IsRepeatable)
{
    EXPECT_TRUE(TCP::InitNetwork());
    EXPECT_TRUE(TCP::InitNetwork());
}
