// objectStatics.h - the object model's set-up, run once per test program as start-up runs it,
// with the log lines it wrote kept for the tests that read them.
#pragma once

#include <string>
#include <vector>

#include "shared/objects/components.h"
#include "shared/objects/objectModel.h"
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
        return capture.Texts();
    }();
    return texts;
}

} // namespace ObjectsTest
