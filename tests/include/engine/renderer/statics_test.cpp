// The renderer's process-wide objects and the links between configurations and components.
#include <gtest/gtest.h>

#include <memory>

#include "include/engine/renderer/shader_template.h"
#include "include/engine/renderer/statics.h"

namespace {

using namespace Engine::GLShader::Template;

// Everything here is read from the one process-wide object, so a test that ran earlier in the same
// process and left a switch, name or list changed would make this one fail.
TEST(RendererStatics, StartAsTheProgramsFindThem)
{
    Engine::RendererStatics& s = Engine::Statics();
    // Indices 3 and 4 start on and the other five off; the loop puts the index in the failure
    // text, which tells which switch differs.
    const bool switches[7] = {false, false, false, true, true, false, false};
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(s.renderState.switches[i], switches[i]) << i;
    EXPECT_TRUE(s.renderState.UsesVertexBuffers());
    EXPECT_EQ(s.renderState.defaultTexture.Handle(), 0u);
    EXPECT_EQ(s.renderState.defaultTexture.channels, 3);
    EXPECT_TRUE(s.renderState.lights.IsEmpty());
    // Capacity is checked apart from emptiness: the list holds nothing yet but already has room
    // for eight entries.
    EXPECT_EQ(s.renderState.lights.Capacity(), 8u);
    EXPECT_EQ(s.settings.maxAnisotropy, 0.0f);
    EXPECT_TRUE(s.settings.name.IsEmpty());

    // Both start at 0, which neither name maps to, so a Query that returned true without writing
    // its result would still fail at the checks for 1 and 2.
    std::uint64_t fog = 0, lighting = 0;
    EXPECT_TRUE(s.variableMap.names.Query(StringA("fog"), fog));
    EXPECT_TRUE(s.variableMap.names.Query(StringA("lighting"), lighting));
    EXPECT_EQ(fog, 1u);
    EXPECT_EQ(lighting, 2u);
    EXPECT_EQ(s.variableMap.names.Count(), 2u);
    EXPECT_TRUE(s.variableMap.changed);
    EXPECT_TRUE(s.variableMap.users.IsEmpty());

    EXPECT_EQ(s.userConfiguration.map, nullptr);
    EXPECT_TRUE(s.userConfiguration.configurations.IsEmpty());
    // The links run one way at the start: the configuration points at both components, while their
    // own lists are empty and registered is false.
    EXPECT_EQ(s.configuration.first, &s.userConfiguration);
    EXPECT_EQ(s.configuration.second, &s.renderConfiguration);
    EXPECT_TRUE(s.configuration.valid);
    EXPECT_FALSE(s.configuration.registered);
    EXPECT_FALSE(s.configuration.changed);
    EXPECT_EQ(s.configuration.Count(), 0u);

    EXPECT_EQ(s.textureReference.width, 0);
    EXPECT_EQ(s.textureReference.height, 0);
    EXPECT_EQ(s.textureReference.channels, 3);
    EXPECT_EQ(s.textureReference.dimensions, 0);
    EXPECT_EQ(s.textureReference.target, nullptr);

    // Addresses are compared, so the accessor has to hand out the member itself; an equal copy
    // would not pass.
    EXPECT_EQ(&Engine::OpenGL::contextBindings(), &s.contextBindings);
    EXPECT_EQ(s.contextBindings.Capacity(), 4u);
    EXPECT_TRUE(s.renderConfiguration.configurations.IsEmpty());
    EXPECT_TRUE(s.renderConfiguration.lightTypes.IsEmpty());
    EXPECT_TRUE(s.shadowAttachments.IsEmpty());
    EXPECT_TRUE(s.texts.IsEmpty());
    EXPECT_TRUE(s.resolutions.IsEmpty());
    EXPECT_TRUE(s.depthBuffers.IsEmpty());
    EXPECT_TRUE(s.indices.IsEmpty());
    EXPECT_EQ(&Engine::Statics(), &s); // one set per process
}

/// A configuration registered with its two components, both ways.
struct Joined {
    // Members are destroyed in reverse order, so the configuration goes first, while both
    // components and the lists it stands in still exist.
    std::unique_ptr<UserConfiguration> user = std::make_unique<UserConfiguration>();
    std::unique_ptr<RenderConfiguration> render = std::make_unique<RenderConfiguration>();
    std::unique_ptr<Configuration> configuration = std::make_unique<Configuration>();

    Joined()
    {
        // The links are written by hand and have to agree: each component the configuration points
        // at also lists it, and registered says that both lists hold it.
        configuration->first = user.get();
        configuration->second = render.get();
        configuration->valid = true;
        configuration->registered = true;
        user->configurations.Append(configuration.get());
        render->configurations.Append(configuration.get());
    }
};

// One component is destroyed while the configuration and the other component live on. Afterwards
// nothing may still lead to the dead component, and the configuration is marked changed and no
// longer valid.
TEST(ConfigurationLinks, DestroyingAComponentUnlinksItsConfigurationFromBothSides)
{
    Joined j;
    Configuration other; // listed too, but not registered: the other side is left alone
    other.first = j.user.get();
    other.second = j.render.get();
    // This one goes into the user list alone, so the render list holds a single entry, and its
    // count of 0 below comes from removing the registered configuration.
    j.user->configurations.Append(&other);
    j.user.reset();
    EXPECT_EQ(j.configuration->first, nullptr);
    EXPECT_EQ(j.configuration->second, nullptr);
    EXPECT_FALSE(j.configuration->valid);
    EXPECT_TRUE(j.configuration->changed);
    EXPECT_EQ(j.render->configurations.Count(), 0u);
    EXPECT_EQ(other.first, nullptr);
    EXPECT_EQ(other.second, nullptr);
    EXPECT_TRUE(other.changed);
}

TEST(ConfigurationLinks, DestroyingAConfigurationLeavesItsComponentsLists)
{
    Joined j;
    // Declared after j, so it is destroyed before j and the user list it stands in is still there
    // at that moment.
    Configuration second;
    second.first = j.user.get();
    second.registered = true;
    j.user->configurations.Append(&second);
    j.configuration.reset();
    // The list held two entries, and the address check below shows that the right one went. ASSERT
    // stops the test here if the list is empty, before element 0 is read.
    ASSERT_EQ(j.user->configurations.Count(), 1u);
    EXPECT_EQ(j.user->configurations[0], &second);
    EXPECT_TRUE(j.render->configurations.IsEmpty());
}

TEST(ConfigurationLinks, AUserConfigurationLeavesItsVariableMapAndAMapLetsGoOfItsUsers)
{
    auto map = std::make_unique<VariableMap>();
    auto a = std::make_unique<UserConfiguration>();
    auto b = std::make_unique<UserConfiguration>();
    // Both directions are set for each user: its map pointer and its entry in the map's list.
    for (UserConfiguration* u : {a.get(), b.get()}) {
        u->map = map.get();
        map->users.Append(u);
    }
    // A user goes first while the map lives, then the map goes while a user lives, so both orders
    // of destruction are covered.
    a.reset();
    ASSERT_EQ(map->users.Count(), 1u);
    EXPECT_EQ(map->users[0], b.get());
    map.reset();
    // With the pointer cleared, destroying b at the end of the test has no dead map to reach into.
    EXPECT_EQ(b->map, nullptr);
}

} // namespace
