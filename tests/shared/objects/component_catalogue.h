// component_catalogue.h - fills the component catalogue once per test program, as the set-up does.
#pragma once

#include "shared/objects/components.h"

namespace TestCatalogue {

/// Fills the catalogue unless its lists already hold the tools (the fill is not idempotent).
inline void Ensure()
{
    if (Objects::Component::GetCatalogue().turrets.IsEmpty())
        Objects::InitComponentCatalogue();
}

} // namespace TestCatalogue
