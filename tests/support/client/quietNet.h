// quietNet.h - a client networking that does nothing: every program step is empty and every
// package is taken (and dropped). Benchmarks and fuzz targets derive from it and override only
// what they look at.
#pragma once

#include "client/net.h"

namespace ClientTest {

class QuietNet : public Client::Net {
public:
    void AddServer(const Network::ServerAddress&) override {}
    void LoadWorldAccessMap() override {}
    void LoadHostsFile() override {}
    void Setup() override {}
    void Update() override {}
    bool LogicLinkRunning() override { return false; }
    void ResolveLogicLink() override {}
    void UpdateLogicProgram() override {}
    void ShutdownLogicLink() override {}
    void DisconnectSession() override {}
    void CloseLanSocket() override {}
    bool SendToServer(std::uint32_t, const SerializableObject&) override { return true; }
    bool SignalServer(std::uint32_t) override { return true; }
};

} // namespace ClientTest
