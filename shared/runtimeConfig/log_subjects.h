// log_subjects.h - what the game log reads of the connection and the world entity a record is
// about, as small interfaces, so the log needs neither the object model nor the protocol.
//
// The object model's world entities implement IEntity and its factions IFaction; the game
// session's client record implements IClientRecord; a connection (a TCP peer carrying that
// record as its attachment) is shown through IConnection. Every operation may be called from
// any thread that writes a record, while the subject is alive, and must not write to the game
// log itself.
//
// Invariants:
//  1. Shared references (owner, client record) are held by the log only for the one record.
//  2. DescribeFaction and EntityName give "<NULL>" for a missing subject, never an empty text.
#pragma once

#include <memory>

#include "include/string/str_class.h"
#include "shared/uniqueID/uniqueID.h"

namespace Logging {

/// A faction as texts name it.
class IFaction {
public:
    virtual TUniqueID GetID() const = 0;              ///< the faction's id
    virtual StringTemplate<char> GetName() const = 0; ///< the faction's name

protected:
    ~IFaction() = default; ///< owners delete the faction, never the log
};

/// A world entity as the log describes it.
class IEntity {
public:
    virtual StringTemplate<char> GetTypeName() const = 0;          ///< display name of its type
    virtual TUniqueID GetID() const = 0;                           ///< the entity's id
    virtual std::shared_ptr<const IFaction> GetOwner() const = 0;  ///< owning faction, may be empty
    virtual StringTemplate<char> GetLocationText() const = 0;      ///< its coarse cell and layer as text

protected:
    ~IEntity() = default; ///< owners delete the entity, never the log
};

/// The session record attached to a connection.
class IClientRecord {
public:
    /// Faction part (short id, "[spectator]" or "[no faction]"), ":'", the user name and "'".
    virtual StringTemplate<char> ToString() const = 0;

protected:
    ~IClientRecord() = default; ///< owned by the connection's attachment
};

/// A connection as the log shows it.
class IConnection {
public:
    /// A shared reference to the attached session record; empty when none is attached.
    virtual std::shared_ptr<const IClientRecord> GetClientRecord() const = 0;
    /// The remote address with its port.
    virtual StringTemplate<char> GetAddressText() const = 0;

protected:
    ~IConnection() = default; ///< owned by the transport, never the log
};

/// The entity's console name: "<NULL>", or its type name, a blank and its short id.
StringTemplate<char> EntityName(const IEntity* entity);

} // namespace Logging

namespace Objects {

/// A faction in texts: "<NULL>", or its short id, ":'", its name and "'".
StringTemplate<char> DescribeFaction(const Logging::IFaction* faction);

} // namespace Objects
