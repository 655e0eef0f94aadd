// object.h - Qorin::Object, the root of the renderer's class trees: a virtual destructor only.
#pragma once

namespace Qorin {

/// Root base of polymorphic objects.
class Object {
public:
    virtual ~Object() = default;
};

} // namespace Qorin
