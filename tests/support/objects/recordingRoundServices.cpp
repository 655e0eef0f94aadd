// recordingRoundServices.cpp - the recording round services (see recordingRoundServices.h).
#include "support/objects/recordingRoundServices.h"

namespace ObjectsTest {

namespace {

// Goes through StringTemplate, so a float in a text looks as the game's own string type formats
// it; the characters are copied into the returned std::string before the temporary is destroyed.
std::string Number(float value)
{
    return StringTemplate<char>(value).c_str();
}

// Gives "<NULL>" for a null faction, so a call without one still leaves a readable text.
std::string FactionText(const std::shared_ptr<Objects::Faction>& faction)
{
    return faction ? faction->id.ToString().c_str() : "<NULL>";
}

// Starts every record of this recorder: the name goes into both service and text, and callers
// append their arguments to text. Services without a faction argument pass nullptr, which leaves
// the weak pointer empty.
RoundServiceRecord Begin(const char* service, const std::shared_ptr<Objects::Faction>& faction)
{
    RoundServiceRecord r;
    r.service = service;
    r.faction = faction;
    r.text = service;
    return r;
}

} // namespace

void RecordingRoundServices::QueueExplosion(const GridSetup<5>::CellIdI& cell, float radius, std::int32_t damage,
                                            float time)
{
    RoundServiceRecord r = Begin("QueueExplosion", nullptr);
    r.cell = cell;
    r.radius = radius;
    r.damage = damage;
    r.time = time;
    // Damage is an integer and goes through std::to_string, the floats through Number; a damage of
    // 25 adds " damage=25".
    r.text += std::string(" ") + cell.ToString().c_str() + " radius=" + Number(radius) +
              " damage=" + std::to_string(damage) + " t=" + Number(time);
    records.push_back(r);
}

void RecordingRoundServices::SendResourceUpdate(const std::shared_ptr<Objects::Faction>& faction,
                                                const GridSetup<5>::CellIdI& location, float radius, float time)
{
    RoundServiceRecord r = Begin("SendResourceUpdate", faction);
    r.cell = location;
    r.radius = radius;
    r.time = time;
    r.text += " faction=" + FactionText(faction) + " " + location.ToString().c_str() + " radius=" + Number(radius) +
              " t=" + Number(time);
    records.push_back(r);
}

void RecordingRoundServices::SendDirtyFamilies(const std::shared_ptr<Objects::Faction>& faction)
{
    RoundServiceRecord r = Begin("SendDirtyFamilies", faction);
    r.text += " faction=" + FactionText(faction);
    records.push_back(r);
}

void RecordingRoundServices::BroadcastDirtyFamilies()
{
    // With no arguments to add, the text is the bare service name.
    records.push_back(Begin("BroadcastDirtyFamilies", nullptr));
}

void RecordingRoundServices::SendKnownFamilies(const std::shared_ptr<Objects::Faction>& faction,
                                               const std::uint8_t (&families)[BaseGrid::NumFamilies])
{
    RoundServiceRecord r = Begin("SendKnownFamilies", faction);
    r.text += " faction=" + FactionText(faction) + " families=";
    // Empty before the first listed family and a comma from then on: flags set at 0, 3 and 7 give
    // "families=0,3,7", and no set flag leaves "families=" with nothing after it. The flags are
    // kept in the text alone, not in a field of the record.
    const char* separator = "";
    for (unsigned f = 0; f < BaseGrid::NumFamilies; ++f)
        if (families[f]) {
            r.text += separator + std::to_string(f);
            separator = ",";
        }
    records.push_back(r);
}

void RecordingRoundServices::UpdateFactionFolders()
{
    records.push_back(Begin("UpdateFactionFolders", nullptr));
}

void RecordingRoundServices::NoteNewFaction(const std::shared_ptr<Objects::Faction>& faction)
{
    RoundServiceRecord r = Begin("NoteNewFaction", faction);
    r.text += " faction=" + FactionText(faction);
    records.push_back(r);
}

// Returns copies, so a list taken earlier does not grow with later calls.
std::vector<std::string> RecordingRoundServices::Texts() const
{
    std::vector<std::string> texts;
    for (const RoundServiceRecord& r : records)
        texts.push_back(r.text);
    return texts;
}

} // namespace ObjectsTest
