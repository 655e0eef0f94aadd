// hello_test.cpp - the AI's login over a real session against the scripted server: the faction
// request carries the AI's token, and a refused hello is logged and ends the connection, after
// which the AI client quits.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "client/components/session/sessionHandlers.h"
#include "client/components/session/worldAccessMap.h"
#include "support/client/clientFixture.h"
#include "support/client/linkScene.h"
#include "support/client/scriptedServer.h"

namespace {

using ClientTest::ScriptedServer;
using testing::Contains;

/// Hands what the handlers send to the session link.
class LinkNet : public ClientTest::RecordingNet {
public:
    explicit LinkNet(Network::GameLink& link) : link(link) {}
    bool SendToServer(std::uint32_t channel, const SerializableObject& object) override
    {
        return link.SendToServer(channel, object);
    }
    Network::GameLink& link;
};

class HelloTest : public ClientTest::ClientFixture {};

TEST_F(HelloTest, TheAILogsInWithItsTokenAndARefusedHelloEndsTheConnection)
{
    ClientTest::LinkScene scene;
    Network::WorldAccessMap map;
    Network::SessionHandlers handlers(scene.link, map);
    handlers.Install();
    for (std::size_t i = 0; i < sizeof handlers.aiToken.bytes; ++i)
        handlers.aiToken.bytes[i] = static_cast<unsigned char>(0x90 + i);
    LinkNet net(scene.link);
    Client::InstallNet(&net);
    ScriptedServer server;
    ASSERT_NE(server.BasePort(), 0);
    scene.link.ai = true;
    scene.link.defaultServer = {"localhost", server.BasePort()};
    ASSERT_TRUE(scene.link.Setup(false, {}));
    scene.discovery.AddServer({"localhost", server.BasePort()});
    ASSERT_TRUE(scene.WaitInformed(0));
    ASSERT_TRUE(scene.UpdateUntil([&] { return !scene.link.eventsLocked; }, 0.6));

    ASSERT_TRUE(server.WaitForPackages(8, 1));
    Protocol::ClientFactionRequest request;
    const std::vector<std::uint8_t> payload = server.On(8)[0].payload;
    ASSERT_TRUE(DeserializeFromMemory(request, payload.data(), static_cast<ISerializable::serial_size_t>(payload.size()),
                                      false));
    EXPECT_EQ(request.request.value, 0xFFFFFFFFu);
    EXPECT_TRUE(request.token.value == handlers.aiToken);

    Protocol::Result refused;
    refused.success = false;
    refused.text = Package::NetString<256>("Empty user name");
    server.Send(7, refused);
    ASSERT_TRUE(scene.UpdateUntil([&] { return scene.link.eventsLocked; }, 0.01));
    EXPECT_FALSE(scene.link.connection.IsConnected());
    EXPECT_TRUE(scene.quit.load()); // the AI ends with its server
    EXPECT_THAT(TextsOf("NonFatalError"), Contains("The server refused the hello: Empty user name"));
    EXPECT_THAT(TextsOf("Uncommon"), Contains("Connection closed"));
    Client::InstallNet(nullptr);
}

} // namespace
