// worldImage.h - a world file decoded and checked whole before anything of the running world is
// touched: the check phase of FileIO::Load.
//
// Check walks every group of the tree and decodes what the build phase needs (settings, family
// runs, coverage, faction records) into a WorldImage. It refuses, with the first fault found, a
// file that the build phase could not apply whole: a required chunk missing, a fixed-size chunk
// of another size, a NAME of a group that is not two bytes, an unknown group tag, a second world
// group or Nexus faction, no world group, a settings line without a tab, a family chunk that does
// not read or whose runs do not cover its family, a count of family chunks other than 41, an
// unregistered resource name, a Kelmite grid id of 255 or one used twice, a Kelmite record list
// that is no whole number of records or names a voxel outside the grid, two units in one voxel
// that restoring would make collide, markers a faction would refuse, a discovery index outside
// the map, a full discovery map of the wrong size, and what the object records refuse.
// The pointers into the tree stay valid while the tree lives. Main thread only.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "include/container/array.h"
#include "include/io/riff_handler.h"
#include "server/worldFiles/chunks.h"
#include "server/worldFiles/worldFile.h"
#include "shared/kelmite/kelmite.h"
#include "shared/objects/marker.h"
#include "shared/runtimeConfig/runtimeConfig.h"
#include "shared/sphereGrid/cell_stack.h"
#include "shared/sphereGrid/planet.h"
#include "shared/sphereGrid/resource.h"
#include "shared/uniqueID/uniqueID.h"

namespace FileIO {

/// The 41 content deltas of one voxel store.
using StoreDeltas = std::array<Grid::TypeDeltaBlocks, familyCount>;
/// A marker list in its serial form.
using MarkerList = Array<Objects::Marker, Strategy::Copy>;

/// One "VARC" line.
struct SettingLine {
    StringTemplate<char> path;  ///< without the leading "/"
    StringTemplate<char> value; ///< the value text
};

/// The settings single chunks of files of version 1041 and older.
struct OldSettings {
    std::uint8_t closedGame = 0;
    std::optional<std::uint8_t> nexusBases;
    std::uint16_t goal = 0;
    std::uint8_t startBases = 0;
    std::uint8_t basesRequired = 0;
    std::optional<std::uint8_t> fullAmmo;
    std::optional<std::uint8_t> exposeActionLeft;
    std::optional<std::uint8_t> doomsdayWeapons;
    std::optional<std::uint32_t> supportedFactions;
};

/// One faction group.
struct FactionImage {
    TUniqueID id;
    bool nexus = false;
    bool kelmite = false;
    std::uint8_t gridID = 0;
    std::vector<Kelmites::Kelmite> units;
    std::optional<StringTemplate<char>> name;
    CryptographicID token;
    std::optional<MarkerList> markers;
    StoreDeltas known;
    std::vector<std::uint32_t> discoveredIndices; ///< from "RSDC"
    const std::uint8_t* discoveredMap = nullptr;  ///< "RSDF" when there is no "RSDC"
};

/// One resource group.
struct ResourceImage {
    Grid::Resource* resource = nullptr;
    const std::uint8_t* coverage = nullptr; ///< Grid::Resource::cellCount bytes
};

/// One voxel group.
struct StoreImage {
    bool discovery = false; ///< the discovery store, else the world store
    StoreDeltas deltas;
};

/// Everything the build phase applies, in file order where order matters.
struct WorldImage {
    std::uint32_t version = 0;
    TUniqueID worldID;
    RoundNumber round{};
    Grid::TSharedPlanetConfig planet;
    std::uint32_t maxFactionCount = 0;
    bool nexusAI = false;
    std::optional<std::uint32_t> extraKelmiteRounds;
    std::vector<SettingLine> settings; ///< above 1041
    OldSettings oldSettings;           ///< 1041 and below
    std::vector<StoreImage> stores;
    std::vector<ResourceImage> resources;
    std::vector<FactionImage> factions;
    std::vector<Riff::Chunk*> objectGroups;
};

/// Decodes and checks the tree (see above) for a file of the given version; the data version
/// must already be the file's (the record readers consult it). False with the first fault.
bool CheckWorldFile(Riff::Chunk& root, std::uint32_t version, ObjectRecords* objects, WorldImage& image,
                    Fault& fault);

} // namespace FileIO
