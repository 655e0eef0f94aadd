// dataTree_test.cpp - the test data tree says what the end-to-end tests rely on: the user's copy
// of the settings file parses and switches the Nexus AI off by name, so the games stay free of
// an AI player whatever the declaration makes its default.
#include <gtest/gtest.h>

#include "include/io/config.h"
#include "support/temp_folder.h"

#ifndef QV_E2E_DATA_PATH
#error "QV_E2E_DATA_PATH names the test data tree"
#endif

TEST(TestDataTree, TheSettingsFileSwitchesTheNexusAIOffExplicitly)
{
    Config::Container settings;
    ASSERT_TRUE(settings.LoadFromFile(FileSystemTest::W(QV_E2E_DATA_PATH "/user/config/server.ini")))
        << settings.errorText.c_str();
    const Config::Context::Attribute* enableAI = settings.FindAttribute("Rules/Nexus/enableAI");
    ASSERT_TRUE(enableAI);
    EXPECT_EQ(std::string(enableAI->value.c_str()), "false");
}
