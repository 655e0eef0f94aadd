// objectRecords.h - the records of the object group of a world file: one LIST per mobile unit
// (entity chunks, on-move job, tasks with foci, path and job, "VEHC", its names) and one per
// structure (entity chunks, type name, storage, enabled state, production queue, tower queue,
// Nexus port state).
//
// Check decodes every LIST of a group into plain records and refuses the file on the first value
// the object model would trip over (a cell outside the grid, an owner the file does not hold, an
// unknown chassis or tool, a job or queue item that does not read, a store given more units than
// it keeps, an id used twice); it changes nothing of the running world. Import decodes again and
// builds: units and structures are inserted at time 0, the compounds rebuilt, and the stored
// units handed to the store at their cell. Main thread only.
#pragma once

#include "server/worldFiles/worldFile.h"

namespace FileIO {

/// The object records of this server.
class WorldObjectRecords : public ObjectRecords {
public:
    void Export(Riff::Chunk& group, FactionSet& owners) override;
    bool Check(Riff::Chunk& group, const FactionIDs& factions, Fault& fault) override;
    bool Import(Riff::Chunk& group, const OwnerTable& owners, StringTemplate<char>& error) override;
};

/// The object records the server installs.
WorldObjectRecords& ServerObjectRecords();

} // namespace FileIO
