// objectStatics.h - the object model's set-up, run once per test program as start-up runs it,
// with the log lines it wrote kept for the tests that read them; the voxel stores get their
// columns and the three map resources are registered (empty deposits), since making a mine
// samples the ground below it.
#pragma once

#include <string>
#include <vector>

#include "shared/objects/components.h"
#include "shared/objects/objectModel.h"
#include "shared/sphereGrid/resource.h"
#include "shared/sphereGrid/world_data.h"
#include "support/objects/logCapture.h"

namespace ObjectsTest {

/// Runs Objects::InitStatics on the first call (with the component lists emptied first, since
/// other tests may have filled them) and answers the texts it logged.
inline const std::vector<std::string>& EnsureObjectStatics()
{
    static const std::vector<std::string> texts = [] {
        Objects::ClearComponentLists();
        LogCapture capture;
        Objects::InitStatics();
        std::vector<std::string> logged = capture.Texts();
        Grid::PrepareStores();
        const struct {
            const char* name;
            char code;
            std::uint64_t type;
        } mapResources[] = {{"Fuel", ';', 0}, {"Minerals", '<', 1}, {"Uranium", '=', 3}};
        for (const auto& r : mapResources)
            if (!Grid::Resource::Find(r.name))
                Grid::RegisterResource(r.name, r.code, 0.5f, 0.5f, 0.5f, r.type);
        return logged;
    }();
    return texts;
}

} // namespace ObjectsTest
