// infrastructure.h - the self-tests of the infrastructure: the TCP transport over loopback
// ("Server-Client"), the hexadecimal byte-string codec ("Bin2Str") and the round trip of wire
// records ("Serialization").
//
// Promises:
//   1. ServerClient makes ten round trips of "hello" on channel 0 between a server on a port the
//      system chooses (IPv4, loopback only) and a client of it; each iteration polls every 100 ms
//      and fails after 10 seconds. Both dispatchers run queued, so the handler runs on the
//      calling thread inside Resolve.
//   2. Bin2Str checks 32 zero bytes, then 10000 tokens of the kernel's random source.
//   3. Serialization sets the world-file version to 1045 and checks 3000 random markers, the
//      invalid cell address, 10000 drawn cell addresses (index up to 10892, layer up to 16, one
//      past the grid each) and 10000 drawn resource vectors, each with the export-size flag off,
//      then on.
// Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "server/selfTest/selfTest.h"

namespace Objects {
class Marker;
}

namespace Test {

class ServerClient : public Test {
public:
    ServerClient() : Test("Server-Client") {}
    void Run(std::uint32_t& seed) override;
};

class Bin2Str : public Test {
public:
    /// Decodes 2 x n hexadecimal characters into n bytes, as Str2Bin does.
    using Decoder = void (*)(unsigned char* out, std::size_t n, const char* text, std::size_t textLength);

    Bin2Str() : Test("Bin2Str") {}
    void Run(std::uint32_t& seed) override;
    /// The bytes as text and back through decode must give the bytes again.
    static void Check(const unsigned char* bytes, Decoder decode = nullptr);
};

class Serialization : public Test {
public:
    Serialization() : Test("Serialization") {}
    void Run(std::uint32_t& seed) override;
    /// A marker drawn from seed in the test's order of draws.
    static Objects::Marker RandomMarker(std::uint32_t& seed);
};

} // namespace Test
