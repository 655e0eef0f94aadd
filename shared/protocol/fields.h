// fields.h - the one rule by which every message record chooses the form of its members.
//
// A message class lists its members once, in serial order, through Protocol::Fields; the list
// decides the form (the conventions themselves are the core's member lists, include/interface/
// record.h):
//   - two or three members: when exactly one member has no fixed serial size, it is written in the
//     form the caller asked for (at the top of a package it carries no length or count) and read
//     with the embedded size less the fixed members; otherwise every member is self-delimiting;
//   - four or more members: every member is self-delimiting, whatever the caller asked for.
// A record is fixed-size when all its members are; its size is the sum of theirs.
//
// Usage:
//   struct ControlMessage : Serial::Record<ControlMessage> {
//       Package::NetString<256> text;
//       Package::Native<unsigned char> severity, kind;
//       static auto Members(auto& s) { return Protocol::Fields(s.text, s.severity, s.kind); }
//   };
#pragma once

#include "include/interface/record.h"

namespace Protocol {

/// The member list of a message record by the rule above.
template <class... M> auto Fields(M&... members)
{
    static_assert(sizeof...(M) >= 2, "a message record has two or more members");
    if constexpr (sizeof...(M) == 2)
        return Serial::Pair(members...);
    else if constexpr (sizeof...(M) == 3)
        return Serial::Triple(members...);
    else
        return Serial::Sequence(members...);
}

} // namespace Protocol
