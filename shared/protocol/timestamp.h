// timestamp.h - Protocol::Timestamp, where an event lies on a round's animation time line.
//
// flag: the event lies outside the animation (a command phase, a faction join) and the receiver
// applies it at once; time: the event's time within the round's animation, in seconds.
// Two fixed members: always 5 bytes.
#pragma once

#include "include/package/native.h"
#include "shared/protocol/fields.h"

namespace Protocol {

struct Timestamp : Serial::Record<Timestamp> {
    Package::Native<bool> flag;  ///< outside the animation: apply at once
    Package::Native<float> time; ///< seconds within the round's animation

    static auto Members(auto& s) { return Fields(s.flag, s.time); }
};

} // namespace Protocol

// Compiled once, in timestamp_records.cpp: the files that use these records only call them.
extern template class Serial::Record<Protocol::Timestamp>;
