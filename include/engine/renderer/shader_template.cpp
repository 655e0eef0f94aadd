// shader_template.cpp - the destructors that keep configurations and components linked right.
#include "include/engine/renderer/shader_template.h"

#include "include/general/system.h"

namespace Engine::GLShader::Template {

namespace {
// Unlinks configurations, components and variable maps from one another as they are destroyed.
// Each destructor asks GoingDown first and leaves the links alone during shutdown; otherwise it
// edits the other side's list or pointer while its own members still exist.
bool GoingDown()
{
    return System::shuttingDown.load(std::memory_order_relaxed);
}
} // namespace

ConfigurationComponent::~ConfigurationComponent()
{
    if (GoingDown())
        return;
    for (std::uint64_t i = 0; i < configurations.Count(); ++i) {
        Configuration* c = configurations[i];
        if (c->first == this)
            c->first = nullptr;
        if (c->second == this)
            c->second = nullptr;
        // The links to this component are null by now, so Remove touches only the other
        // component's list, not the one being walked.
        for (ConfigurationComponent** link : {&c->first, &c->second}) {
            if (!*link)
                continue;
            if (c->registered)
                (*link)->configurations.Remove(c);
            *link = nullptr;
        }
        c->valid = false;
        c->changed = true;
    }
    configurations.Clear();
}

// This body runs before the base destructor, which then unlinks the configurations.
UserConfiguration::~UserConfiguration()
{
    if (!GoingDown() && map)
        map->users.Remove(this);
}

Configuration::~Configuration()
{
    if (GoingDown())
        return;
    for (ConfigurationComponent** link : {&first, &second}) {
        if (!*link)
            continue;
        if (registered)
            (*link)->configurations.Remove(this);
        *link = nullptr;
    }
    changed = true;
    valid = false;
}

VariableMap::~VariableMap()
{
    if (GoingDown())
        return;
    for (std::uint64_t i = 0; i < users.Count(); ++i)
        users[i]->map = nullptr;
    users.Clear();
}

} // namespace Engine::GLShader::Template
