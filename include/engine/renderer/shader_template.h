// shader_template.h - the shader-template configuration objects and how their links are kept.
//
// A configuration joins two components. While it is registered, the links run both ways: the
// configuration points to its components and each component lists the configuration. The
// destructors keep both sides consistent:
//   1. A component going away clears every listed configuration's link to it, takes a registered
//      configuration out of its other component's list (clearing that link too) and marks it not
//      valid and changed; the configurations themselves stay.
//   2. A configuration going away takes itself out of its components' lists when registered,
//      clears both links and is marked changed and not valid.
//   3. A user configuration going away first leaves its variable map's list, then does 1.
//   4. A variable map going away clears the map pointer of every user configuration it lists.
// While System::shuttingDown is set the destructors skip the unlinking.
#pragma once

#include <cstdint>

#include "include/container/array.h"
#include "include/container/buffer.h"
#include "include/container/hashtable.h"
#include "include/container/strategy.h"
#include "include/container/vector.h"
#include "include/string/str_class.h"

namespace Engine {

namespace LightData {
/// The kind of a light; nothing in the programs lists one.
enum class Type : std::uint8_t {};
} // namespace LightData

namespace Extension {
/// A depth buffer of the shadow extension; nothing in the programs creates one.
struct DepthBuffer {
    unsigned int handle = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};
} // namespace Extension

/// Width and height of a render target, a key of the renderer's tables.
struct Resolution {
    std::uint32_t width = 0;
    std::uint32_t height = 0;

    std::uint64_t GetHash() const { return (std::uint64_t(width) << 32) | height; } ///< both sides
    bool operator==(const Resolution&) const = default;
};

namespace GLShader::Template {

class Configuration;
class VariableMap;

/// A part that configurations are built from.
class ConfigurationComponent {
public:
    ConfigurationComponent() = default;
    ConfigurationComponent(const ConfigurationComponent&) = delete;
    ConfigurationComponent& operator=(const ConfigurationComponent&) = delete;
    virtual ~ConfigurationComponent(); ///< rule 1

    List::ReferenceVector<Configuration> configurations; ///< the configurations using it, not owned
    std::uint64_t value = 0;
};

/// A component holding the values of a variable map's variables.
class UserConfiguration : public ConfigurationComponent {
public:
    ~UserConfiguration() override; ///< rule 3

    VariableMap* map = nullptr; ///< the map it belongs to, may be null
    Array<int> values;
};

/// A component describing the lights rendered with.
class RenderConfiguration : public ConfigurationComponent {
public:
    ::Container::Buffer<LightData::Type, 8, Strategy::Copy> lightTypes; ///< room for 8
    std::uint16_t value16 = 0;
};

/// Two components joined; its own values are the array it is.
class Configuration : public Array<int> {
public:
    Configuration() = default;
    Configuration(const Configuration&) = delete;
    Configuration& operator=(const Configuration&) = delete;
    ~Configuration(); ///< rule 2

    ConfigurationComponent* first = nullptr;  ///< may be null
    ConfigurationComponent* second = nullptr; ///< may be null
    bool valid = false;
    bool registered = false; ///< the configuration stands in its components' lists
    bool changed = false;
};

/// The names of the shader variables and the user configurations that use them.
class VariableMap {
public:
    VariableMap() = default;
    VariableMap(const VariableMap&) = delete;
    VariableMap& operator=(const VariableMap&) = delete;
    ~VariableMap(); ///< rule 4

    StringTable<std::uint64_t> names;
    List::ReferenceVector<UserConfiguration> users; ///< not owned
    bool changed = false;
};

/// The shadow-map attachment of a light.
struct LightShadowAttachment {
    /// The sampler a shadow map is bound to.
    struct SamplerAssignment {
        StringA name;
    };

    StringA texts[3];
    ::Container::Buffer0<SamplerAssignment, Strategy::Swap> samplers;
};

} // namespace GLShader::Template
} // namespace Engine
