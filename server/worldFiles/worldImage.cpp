// worldImage.cpp - the check phase of a load: every group decoded and checked, nothing applied.
#include "server/worldFiles/worldImage.h"

#include <algorithm>
#include <cstring>

#include "include/package/net_string.h"
#include "shared/kelmite/kelmiteFaction.h"
#include "shared/kelmite/kelmiteMap.h"
#include "shared/objects/faction.h"
#include "shared/sphereGrid/world_data.h"

namespace FileIO {

namespace {

using Text = StringTemplate<char>;

// Version 1041 still reads the single setting chunks; from 1042 on the variables chunk is required
// instead.
constexpr std::uint32_t worldImageNewestOldSettingsVersion = 1041; ///< single setting chunks up to here
// In a file of version 1037 or below a markers chunk is not looked at, so the faction's marker
// list stays unset.
constexpr std::uint32_t firstMarkerVersion = 1038;
constexpr std::uint64_t factionNameLength = 32; ///< a faction name is a user name on the wire

// Every count, size and id in the fault texts passes through here. Widening first also makes a
// one-byte grid id print as a number rather than as a character.
Text Number(std::uint64_t n)
{
    return Text(static_cast<unsigned long long>(n));
}

// Returns false in every case, so a reader can store the fault and leave in one return statement.
// An earlier fault is overwritten.
bool RefuseImage(Fault& fault, Riff::TId id, const Text& text)
{
    fault = {id, text};
    return false;
}

/// A present flag chunk must be empty.
bool GetFlag(Riff::Chunk& list, Riff::TId id, bool& present, Fault& fault)
{
    // The presence of the chunk is the whole value, so there is no destination and the expected
    // size is 0.
    return GetOptionalBinary(list, id, nullptr, 0, present, fault);
}

// True means the chunk was absent or had exactly the size of T. The value goes through a local, so
// out is assigned only when the chunk was present; otherwise it keeps what it held, which is empty
// in a fresh image.
template <class T> bool GetOptional(Riff::Chunk& list, Riff::TId id, std::optional<T>& out, Fault& fault)
{
    T value{};
    bool present = false;
    if (!GetOptionalBinary(list, id, &value, sizeof value, present, fault))
        return false;
    if (present)
        out = value;
    return true;
}

// Splits the text into path and value at the first tab of each line; further tabs stay in the
// value. Both searches are bounded by the remaining size, so the chunk needs no closing zero. For
// "ab\t5" the length is 4 and the path length 2, which leaves 4 - 2 - 1 = 1 character for the
// value. An empty chunk gives no lines and is accepted.
bool ReadSettingLines(const Riff::Chunk& chunk, std::vector<SettingLine>& lines, Fault& fault)
{
    const char* text = reinterpret_cast<const char*>(chunk.Data());
    const std::size_t size = chunk.Size();
    std::size_t start = 0;
    while (start < size) {
        const char* begin = text + start;
        const char* lf = static_cast<const char*>(std::memchr(begin, '\n', size - start));
        const std::size_t length = lf ? static_cast<std::size_t>(lf - begin) : size - start;
        // Steps over the line feed too. A last line without one puts start at size + 1, which
        // still ends the loop.
        start += length + 1;
        if (length == 0)
            continue;
        const char* tab = static_cast<const char*>(std::memchr(begin, '\t', length));
        // The reported number counts the lines stored so far, so blank lines skipped above are not
        // included.
        if (!tab)
            return RefuseImage(fault, RID::variables, "line " + Number(lines.size() + 1) + " has no tab");
        const std::size_t pathLength = static_cast<std::size_t>(tab - begin);
        lines.push_back({Text(begin, pathLength), Text(tab + 1, length - pathLength - 1)});
    }
    return true;
}

// Reads the chunks common to all versions first, then takes the settings from one of two places
// depending on the version. The settings are stored in the image and not applied here.
bool ReadWorldGroup(Riff::Chunk& list, std::uint32_t version, WorldImage& image, Fault& fault)
{
    if (!GetBinary(list, RID::worldID, &image.worldID, sizeof image.worldID, fault) ||
        !GetBinary(list, RID::round, &image.round, sizeof image.round, fault) ||
        !GetBinary(list, RID::planet, &image.planet, sizeof image.planet, fault))
        return false;
    std::optional<std::uint32_t> maxFactions;
    if (!GetOptional(list, RID::maxFactions, maxFactions, fault) || !GetFlag(list, RID::nexusAI, image.nexusAI, fault) ||
        !GetOptional(list, RID::extraKelmiteRounds, image.extraKelmiteRounds, fault))
        return false;
    // A file without this chunk yields a maximum of 0.
    image.maxFactionCount = maxFactions.value_or(0);
    if (version > worldImageNewestOldSettingsVersion) {
        const Riff::Chunk* varc = list.FindChild(RID::variables);
        if (!varc)
            return RefuseImage(fault, RID::variables, "required chunk missing");
        return ReadSettingLines(*varc, image.settings, fault);
    }
    // The chain stops at the first chunk that fails, so the fault belongs to that chunk. Settings
    // read by GetOptional stay empty when the file lacks them, which keeps "not stated" apart from
    // a stated zero.
    OldSettings& old = image.oldSettings;
    return GetBinary(list, RID::closedGame, &old.closedGame, 1, fault) &&
           GetOptional(list, RID::nexusBases, old.nexusBases, fault) &&
           GetBinary(list, RID::goal, &old.goal, 2, fault) && GetBinary(list, RID::startBases, &old.startBases, 1, fault) &&
           GetBinary(list, RID::basesRequired, &old.basesRequired, 1, fault) &&
           GetOptional(list, RID::fullAmmo, old.fullAmmo, fault) &&
           GetOptional(list, RID::exposeActionLeft, old.exposeActionLeft, fault) &&
           GetOptional(list, RID::doomsdayWeapons, old.doomsdayWeapons, fault) &&
           GetOptional(list, RID::supportedFactions, old.supportedFactions, fault);
}

/// One family chunk: whole runs that the store can apply to the family.
bool ReadFamily(const Riff::Chunk& chunk, unsigned family, Grid::TypeDeltaBlocks& blocks, Fault& fault)
{
    // Families count from 0, so 40 is the last one accepted and a 42nd chunk ends here before its
    // runs are decoded.
    if (family >= familyCount)
        return RefuseImage(fault, chunk.Id(), "more than " + Number(familyCount) + " family chunks");
    // The size test comes first, so a chunk that ends in the middle of a run is refused before
    // decoding.
    if (chunk.Size() % sizeof(Grid::TypeDeltaBlock) != 0 || !DeserializeFromChunk(blocks, chunk))
        return RefuseImage(fault, chunk.Id(), "family " + Number(family) + " does not read as runs");
    // A null result means the store can take the runs; otherwise the returned text gives the
    // reason.
    if (const char* why = Grid::WorldData::CheckFamilyDelta(family, blocks))
        return RefuseImage(fault, chunk.Id(), "family " + Number(family) + ": " + why);
    return true;
}

/// The family chunks of a voxel group: every child one, 41 in all.
bool ReadStore(const Riff::Chunk& list, StoreDeltas& deltas, Fault& fault)
{
    // A family chunk carries no number that is read here: its position decides, so the third chunk
    // is family 2. The order of the chunks must therefore be kept.
    unsigned family = 0;
    for (const Riff::Chunk* c = list.FirstChild(); c; c = c->NextSibling()) {
        if (c->Id() != RID::worldFamily)
            return RefuseImage(fault, c->Id(), "Unexpected chunk id " + IdText(c->Id()));
        if (!ReadFamily(*c, family, deltas[family], fault))
            return false;
        ++family;
    }
    // A surplus chunk was already refused by ReadFamily, so this catches a group with too few.
    if (family != familyCount)
        return RefuseImage(fault, RID::worldFamily, Number(family) + " family chunks, expected " + Number(familyCount));
    return true;
}

// Ties a stored resource to the one this program knows under the same name. Both the name and the
// coverage are required.
bool ReadResource(Riff::Chunk& list, ResourceImage& image, Fault& fault)
{
    const Riff::Chunk* name = list.FindChild(RID::resourceName);
    if (!name)
        return RefuseImage(fault, RID::resourceName, "required chunk missing");
    const Text text(reinterpret_cast<const char*>(name->Data()), name->Size());
    image.resource = Grid::Resource::Find(text);
    // A name with a zero byte inside is refused even when the lookup returned a resource.
    if (!image.resource || std::memchr(text.c_str(), 0, text.Length()))
        return RefuseImage(fault, RID::resourceName, "no resource is named '" + text + "'");
    const Riff::Chunk* coverage = list.FindChild(RID::resourceCoverage);
    if (!coverage)
        return RefuseImage(fault, RID::resourceCoverage, "required chunk missing");
    if (coverage->Size() != Grid::Resource::cellCount)
        return RefuseImage(fault, RID::resourceCoverage, SizeText(Grid::Resource::cellCount, coverage->Size()));
    // The image takes a pointer into the chunk, with no copy of the map, so the chunk tree must
    // live as long as the image is used.
    image.coverage = coverage->Data();
    return true;
}

// Besides decoding the units, this sets the bounds that CheckKelmiteFactions relies on: it uses
// stack and layer as an array index without testing them again.
bool ReadKelmiteUnits(Riff::Chunk& list, FactionImage& image, Fault& fault)
{
    if (!GetPODs(list, RID::kelmiteUnits, image.units, fault))
        return false;
    // Keeping the count below none ensures that no unit's index can equal the value reserved for
    // an empty entry.
    if (image.units.size() >= Kelmites::BroadKelmiteMap::none)
        return RefuseImage(fault, RID::kelmiteUnits, Number(image.units.size()) + " units, more than a map can index");
    for (std::size_t j = 0; j < image.units.size(); ++j) {
        const Kelmites::CellIdU cell = image.units[j].Cell();
        if (cell.stackID >= Grid::fineCellCount || cell.layer >= static_cast<std::uint32_t>(Grid::CellStack::Range))
            return RefuseImage(fault, RID::kelmiteUnits,
                          "unit " + Number(j) + " at " + Kelmites::CellText(cell) + " lies outside the grid");
    }
    return true;
}

// Two forms exist: a list of cell indices or a map with one byte a cell. The list wins when both
// are present, and the map is then not looked at. A faction with neither is accepted and has no
// discovery data in the image.
bool ReadDiscovery(Riff::Chunk& list, FactionImage& image, Fault& fault)
{
    if (const Riff::Chunk* compact = list.FindChild(RID::discoveredCompact)) {
        const std::size_t n = compact->Size() / 4;
        image.discoveredIndices.resize(n);
        // Copying by bytes asks no alignment of the chunk data. An empty list skips the copy, so
        // neither pointer is used.
        if (n)
            std::memcpy(image.discoveredIndices.data(), compact->Data(), n * 4);
        for (const std::uint32_t index : image.discoveredIndices)
            if (index >= Grid::Resource::cellCount)
                return RefuseImage(fault, RID::discoveredCompact,
                              "index " + Number(index) + " outside the map of " + Number(Grid::Resource::cellCount));
        return true;
    }
    if (const Riff::Chunk* full = list.FindChild(RID::discoveredFull)) {
        if (full->Size() != Grid::Resource::cellCount)
            return RefuseImage(fault, RID::discoveredFull, SizeText(Grid::Resource::cellCount, full->Size()));
        // This too points into the chunk tree, while the compact list above is copied into the
        // image.
        image.discoveredMap = full->Data();
    }
    return true;
}

// Family chunks lie among the faction's other chunks here, so foreign ids are skipped, where
// ReadStore refuses them. The number counts family chunks alone: other chunks between them do not
// shift it.
bool ReadKnownWorld(Riff::Chunk& list, FactionImage& image, Fault& fault)
{
    unsigned family = 0;
    for (const Riff::Chunk* c = list.FirstChild(); c; c = c->NextSibling()) {
        if (c->Id() != RID::knownFamily)
            continue;
        if (!ReadFamily(*c, family, image.known[family], fault))
            return false;
        ++family;
    }
    if (family != familyCount)
        return RefuseImage(fault, RID::knownFamily, Number(family) + " family chunks, expected " + Number(familyCount));
    return true;
}

// Fills one faction image from its group. The rules that need several factions, such as unique
// grid ids, are left to CheckKelmiteFactions.
bool ReadFaction(Riff::Chunk& list, std::uint32_t version, FactionImage& image, Fault& fault)
{
    if (!GetBinary(list, RID::factionID, &image.id, sizeof image.id, fault) ||
        !GetFlag(list, RID::nexusFaction, image.nexus, fault))
        return false;
    std::optional<std::uint8_t> gridID;
    // A Nexus faction's grid id is not read, so gridID stays empty and the faction can't become a
    // Kelmite one.
    if (!image.nexus && !GetOptional(list, RID::kelmiteGridID, gridID, fault))
        return false;
    // A present grid id is what makes a faction a Kelmite one. Its units chunk is read only in
    // this branch.
    if (gridID) {
        if (*gridID >= Kelmites::slotCount)
            return RefuseImage(fault, RID::kelmiteGridID, "grid id 255 names no slot");
        image.kelmite = true;
        image.gridID = *gridID;
        if (!ReadKelmiteUnits(list, image, fault))
            return false;
    }
    if (!GetBinary(list, RID::accessToken, &image.token, sizeof image.token, fault))
        return false;
    // The name is optional; without the chunk image.name stays unset.
    if (const Riff::Chunk* name = list.FindChild(RID::name)) {
        image.name = Text(reinterpret_cast<const char*>(name->Data()), name->Size());
        // The name travels to every client that meets the faction.
        if (!Package::IsValidNetText(*image.name, factionNameLength))
            return RefuseImage(fault, RID::name, "the faction name is no net text of at most 32 characters");
    }
    if (version >= firstMarkerVersion) {
        if (const Riff::Chunk* markers = list.FindChild(RID::markers)) {
            MarkerList loaded;
            if (!DeserializeFromChunk(loaded, *markers))
                return RefuseImage(fault, RID::markers, "the marker list does not read");
            // The faction's own check, on a stand-in that holds nothing yet.
            Container::BasicBuffer<Objects::Marker> buffer;
            for (std::uint64_t i = 0; i < loaded.Count(); ++i)
                buffer.Append(loaded[i]);
            Objects::Faction probe(image.id, Text());
            Text error;
            if (!probe.RestoreMarkers(buffer, error))
                return RefuseImage(fault, RID::markers, error);
            // The list moves into the image only after the probe accepted it, so a set marker list
            // has passed the check.
            image.markers = std::move(loaded);
        }
    }
    return ReadKnownWorld(list, image, fault) && ReadDiscovery(list, image, fault);
}

/// Across the file's Kelmite factions: a grid id used once, and no two units that restoring
/// would put into one voxel (two of one faction, gone or not; two live ones of any factions).
bool CheckKelmiteFactions(const std::vector<FactionImage>& factions, Fault& fault)
{
    // Sorting compares the location alone. That brings the units of one voxel next to each other,
    // in no fixed order among themselves.
    struct Placed {
        std::uint32_t location;
        std::uint8_t gridID;
        bool live;
        bool operator<(const Placed& o) const { return location < o.location; }
    };
    // One entry for each value a std::uint8_t can take, so any grid id is a valid index.
    bool used[256] = {};
    // Most files give every unit a voxel of its own: a count a voxel (ReadKelmiteUnits kept the
    // units in the grid) shows it in one pass, and only a file where one voxel holds two units
    // is sorted to find out whether they may share it. The room is kept between loads.
    thread_local std::vector<std::uint8_t> held;
    // One byte a voxel. The assign clears the marks of the previous load, and the std::size_t
    // operand keeps the product from being formed in 32 bits.
    held.assign(std::size_t{Grid::fineCellCount} * Grid::CellStack::Range, 0);
    bool shared = false;
    for (const FactionImage& f : factions) {
        if (!f.kelmite)
            continue;
        if (used[f.gridID])
            return RefuseImage(fault, RID::kelmiteGridID, "grid id " + Number(f.gridID) + " used twice");
        used[f.gridID] = true;
        for (const Kelmites::Kelmite& unit : f.units) {
            const Kelmites::CellIdU cell = unit.Cell();
            // Stack and layer give each voxel its own entry: the layer stays below Range, so
            // neighbouring stacks do not overlap.
            std::uint8_t& count = held[std::size_t{cell.stackID} * Grid::CellStack::Range + cell.layer];
            // Looks at the entry before it is marked. The entry is set to 1 rather than counted
            // up, so any number of units in one voxel cannot overflow it.
            shared = shared || count != 0;
            count = 1;
        }
    }
    // Without a shared voxel no pair can break the rules. The grid ids were all compared in the
    // loop above.
    if (!shared)
        return true;
    std::vector<Placed> placed;
    for (const FactionImage& f : factions)
        if (f.kelmite)
            for (const Kelmites::Kelmite& unit : f.units)
                placed.push_back({unit.location, f.gridID, !unit.IsGone()});
    std::sort(placed.begin(), placed.end());
    // Each round handles the units of one voxel, from i up to end. The unit at i matches itself,
    // so end moves on by at least one and the loop ends.
    for (std::size_t i = 0; i < placed.size();) {
        std::size_t end = i;
        int live = 0;
        for (; end < placed.size() && placed[end].location == placed[i].location; ++end)
            live += placed[end].live ? 1 : 0;
        // With grid ids 3 and 7 in one voxel, one live and one gone, live is 1 and the ids differ,
        // so the pair passes. If both are live, live is 2 and the first pair is refused. Two units
        // of grid id 3 are refused either way. A lone unit forms no pair.
        for (std::size_t a = i; a < end; ++a)
            for (std::size_t b = a + 1; b < end; ++b)
                if (placed[a].gridID == placed[b].gridID || live > 1)
                    return RefuseImage(fault, RID::kelmiteUnits,
                                  "two units in voxel " +
                                      Kelmites::CellText(Kelmites::CellIdU{placed[i].location >> 8, placed[i].location & 0xFF}));
        i = end;
    }
    return true;
}

} // namespace

// Groups may come in any order, so the loop reads each by itself and the checks across groups
// follow it. On false, fault tells why and the image may be partly filled, so it must not be built
// from. On true, the image still points into root, which has to outlive it.
bool CheckWorldFile(Riff::Chunk& root, std::uint32_t version, ObjectRecords* objects, WorldImage& image, Fault& fault)
{
    // Starts from an empty image, because the readers below append to its lists and leave absent
    // optional values untouched.
    image = WorldImage{};
    image.version = version;
    bool worldGroupRead = false;
    bool nexusRead = false;
    const std::vector<Group> groups = Groups(root);
    for (const Group& group : groups) {
        std::uint16_t tag = 0;
        if (!GroupTag(group, tag, fault))
            return false;
        switch (tag) {
        case RID::worldGroup:
            if (worldGroupRead)
                return RefuseImage(fault, RID::name, "a second world group");
            worldGroupRead = true;
            if (!ReadWorldGroup(*group.list, version, image, fault))
                return false;
            break;
        // Both voxel stores have the same layout; the tag decides just the discovery flag.
        case RID::worldStoreGroup:
        case RID::discoveryStoreGroup:
            image.stores.emplace_back();
            image.stores.back().discovery = tag == RID::discoveryStoreGroup;
            if (!ReadStore(*group.list, image.stores.back().deltas, fault))
                return false;
            break;
        case RID::resourceGroup:
            image.resources.emplace_back();
            if (!ReadResource(*group.list, image.resources.back(), fault))
                return false;
            break;
        case RID::factionGroup:
            // The entry is added first and filled in place, so a refused faction remains in the
            // image half read.
            image.factions.emplace_back();
            if (!ReadFaction(*group.list, version, image.factions.back(), fault))
                return false;
            if (image.factions.back().nexus) {
                if (nexusRead)
                    return RefuseImage(fault, RID::nexusFaction, "a second Nexus faction");
                nexusRead = true;
            }
            break;
        case RID::objectGroup:
            // Object groups are only collected here. Their owners are checked against the faction
            // ids, and a faction group may still follow.
            image.objectGroups.push_back(group.list);
            break;
        default:
            return RefuseImage(fault, RID::name, "Unsupported object group encountered: " + Number(tag));
        }
    }
    // A file with no groups at all ends here as well.
    if (!worldGroupRead)
        return RefuseImage(fault, RID::name, "no world group");
    // Needs every faction read, since two factions may claim one grid id or one voxel.
    if (!CheckKelmiteFactions(image.factions, fault))
        return false;
    FactionIDs ids;
    for (const FactionImage& f : image.factions)
        ids.insert(f.id);
    for (Riff::Chunk* list : image.objectGroups) {
        // With no object records installed, an empty group passes and the first record in any
        // group refuses the file.
        if (objects) {
            if (!objects->Check(*list, ids, fault))
                return false;
        } else if (const Riff::Chunk* first = list->FirstChild()) {
            return RefuseImage(fault, first->Id(), "object records cannot be read by this server");
        }
    }
    return true;
}

} // namespace FileIO
