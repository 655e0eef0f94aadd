// encoding.h - the table of the journal's kind prototypes and the encoding of a marker's
// reference; the kinds' own Encode and Decode are members of each kind (events.h).
//
// The server builds the table at start-up and has no journal file: nothing in it encodes,
// decodes or consults the table afterwards. Together they are the contract a journal file would
// follow.
//
// Promises:
//   1. RegisterEventTypes fills eventPrototypes once, with one blank event of each of the 24
//      kinds under its kind name (the class's name constant); later calls change nothing.
//   2. ExportReferenceEntity names the referenced type by its prototype or part names and writes
//      no owner; ImportReferenceEntity reads the codes back by those names and leaves the owner
//      as it was. Both throw RoundException for codes or names that name nothing.
//   3. A 64-bit cell value holds the cell index in its low 32 bits and the layer in its high 32.
// Main thread only (start-up); encoding and decoding touch only the event and the record.
#pragma once

#include <cstdint>
#include <memory>

#include "include/container/hashtable.h"
#include "server/journal/events.h"
#include "server/journal/record.h"
#include "shared/protocol/commands.h"

namespace Journal {

using EventPrototypes = StringTable<std::shared_ptr<Round::Event>, Strategy::Swap>;

/// Kind name -> a blank event of that kind (promise 1).
extern EventPrototypes eventPrototypes;

/// Fills eventPrototypes (promise 1).
void RegisterEventTypes();

/// Writes the reference's id and type names into record (promise 2).
void ExportReferenceEntity(const Protocol::MarkerReferenceEntity& reference, EventRecord& record);
/// Reads the reference's id and type codes from record (promise 2).
void ImportReferenceEntity(Protocol::MarkerReferenceEntity& reference, const EventRecord& record);

/// A cell as its 64-bit record value, and back (promise 3).
std::uint64_t CellValue(const Round::Cell& cell);
Round::Cell CellOf(std::uint64_t value);

} // namespace Journal
