// recordingWorldEvents.cpp - the recording world-event sink (see recordingWorldEvents.h).
#include "support/objects/recordingWorldEvents.h"

#include "shared/objects/worldEntity.h"

namespace ObjectsTest {

namespace {

// Formats with the game's StringTemplate, so expected texts in tests must use its number format
// and not that of std::to_string.
std::string Number(float value)
{
    return StringTemplate<char>(value).c_str();
}

std::string Flag(bool value)
{
    return value ? "true" : "false";
}

std::string Vector(const Math::TVec3<float>& v)
{
    return v.ToString().c_str();
}

/// A record of hook with its entity (may be empty) filled in; the text starts with the hook and
/// the entity's name.
WorldEventRecord Begin(const char* hook, const Objects::EntityRef& entity)
{
    // With a null entity the text is the hook name alone, entity stays empty and entityID stays
    // zero.
    WorldEventRecord r;
    r.hook = hook;
    r.text = hook;
    if (entity) {
        r.entity = entity;
        // The id is copied because entity is a weak pointer: a test can still tell which entity
        // was meant after that entity has been destroyed.
        r.entityID = entity->id;
        r.text += " " + std::string(entity->GetName().c_str());
    }
    return r;
}

// Appends to the text, so it has to follow Begin, which assigns it. A null faction leaves
// factionID at zero and writes "<NULL>".
void SetFaction(WorldEventRecord& r, const Objects::FactionRef& faction)
{
    r.faction = faction;
    if (faction)
        r.factionID = faction->id;
    r.text += std::string(" faction=") + (faction ? faction->id.ToString().c_str() : "<NULL>");
}

// Adds the value to numbers and to the text together. The names stand only in the text, so tests
// find a number by its position, and the order of these calls in a hook fixes that position.
void AddNumber(WorldEventRecord& r, const char* name, float value)
{
    r.numbers.push_back(value);
    r.text += std::string(" ") + name + "=" + Number(value);
}

// The counterpart of AddNumber for flags, which are counted separately from the numbers.
void AddFlag(WorldEventRecord& r, const char* name, bool value)
{
    r.flags.push_back(value);
    r.text += std::string(" ") + name + "=" + Flag(value);
}

// Shared by SignalAttack and SignalExplosion. It fills numbers[0] with the flight time, numbers[1]
// with the launch angle and flags[0] with directHitOnly; whatever a hook adds afterwards comes
// behind these.
void SetAttack(WorldEventRecord& r, const Objects::AttackDescription& attack)
{
    r.attack = attack;
    // Only the record's copy loses its attacker. Left in place, that reference would let the list
    // of records keep the attacker alive; Begin has already stored it weakly in entity.
    r.attack.attacker.reset();
    r.text += " target=" + Vector(attack.target);
    AddNumber(r, "flight", attack.flightTime);
    AddNumber(r, "angle", attack.launchAngle);
    AddFlag(r, "directHitOnly", attack.directHitOnly);
}

} // namespace

void RecordingWorldEvents::SignalNewStructureToOwner(const Objects::EntityRef& structure, float time)
{
    WorldEventRecord r = Begin("SignalNewStructureToOwner", structure);
    AddNumber(r, "t", time);
    records.push_back(r);
}

void RecordingWorldEvents::SignalNewMobileEntityToOwner(const Objects::EntityRef& unit, bool wasRegistered, float time)
{
    WorldEventRecord r = Begin("SignalNewMobileEntityToOwner", unit);
    AddFlag(r, "wasRegistered", wasRegistered);
    AddNumber(r, "t", time);
    records.push_back(r);
}

void RecordingWorldEvents::SignalAppearanceToHostileFaction(const Objects::FactionRef& faction,
                                                            const Objects::EntityRef& entity, float time)
{
    // The text names the entity before the faction, although the hook takes the faction first.
    WorldEventRecord r = Begin("SignalAppearanceToHostileFaction", entity);
    SetFaction(r, faction);
    AddNumber(r, "t", time);
    records.push_back(r);
}

void RecordingWorldEvents::SignalDisappearanceToHostileFaction(const Objects::FactionRef& faction,
                                                               const Objects::EntityRef& entity, float time)
{
    WorldEventRecord r = Begin("SignalDisappearanceToHostileFaction", entity);
    SetFaction(r, faction);
    AddNumber(r, "t", time);
    records.push_back(r);
}

void RecordingWorldEvents::SignalRemoval(const Objects::EntityRef& entity, Objects::RemovalType type, float time)
{
    WorldEventRecord r = Begin("SignalRemoval", entity);
    r.removalType = type;
    // The type is kept twice: as the enum value for direct comparison and by name in the text.
    r.text += std::string(" type=") + Objects::RemovalTypeToString(type).c_str();
    AddNumber(r, "t", time);
    records.push_back(r);
}

void RecordingWorldEvents::SignalMotion(const Objects::EntityRef& unit, const GridSetup<5>::CellIdI& from,
                                        const GridSetup<5>::CellIdI& to, float start, float duration)
{
    WorldEventRecord r = Begin("SignalMotion", unit);
    r.from = from;
    r.to = to;
    r.text += std::string(" ") + from.ToString().c_str() + "->" + to.ToString().c_str();
    // The start time is numbers[0] and the duration numbers[1]; the cells are in from and to, and
    // in the text as "from->to".
    AddNumber(r, "start", start);
    AddNumber(r, "duration", duration);
    records.push_back(r);
}

void RecordingWorldEvents::SignalTurretRotation(const Objects::EntityRef& entity, const Math::TVec3<float>& direction,
                                                float duration)
{
    WorldEventRecord r = Begin("SignalTurretRotation", entity);
    r.vector = direction;
    r.text += " direction=" + Vector(direction);
    AddNumber(r, "duration", duration);
    records.push_back(r);
}

void RecordingWorldEvents::SignalAttack(const Objects::AttackDescription& attack)
{
    // The attacker serves as the record's entity. If it is null, the text runs straight from the
    // hook name to the target.
    WorldEventRecord r = Begin("SignalAttack", attack.attacker);
    SetAttack(r, attack);
    records.push_back(r);
}

void RecordingWorldEvents::SignalExplosion(const Objects::AttackDescription& attack, const Math::TVec3<float>& centre,
                                           float radius, bool emp, bool doomsday, float time)
{
    WorldEventRecord r = Begin("SignalExplosion", attack.attacker);
    // Must come before the explosion's own values to keep the attack's positions the same in both
    // hooks. The radius is then numbers[2] and the time numbers[3], while emp is flags[1] and
    // doomsday flags[2].
    SetAttack(r, attack);
    r.vector = centre;
    r.text += " centre=" + Vector(centre);
    AddNumber(r, "radius", radius);
    AddFlag(r, "emp", emp);
    AddFlag(r, "doomsday", doomsday);
    AddNumber(r, "t", time);
    records.push_back(r);
}

void RecordingWorldEvents::CheckNexusPortGoal(const Objects::FactionRef& faction)
{
    // This hook concerns a faction only, so the entity fields stay empty.
    WorldEventRecord r = Begin("CheckNexusPortGoal", nullptr);
    SetFaction(r, faction);
    records.push_back(r);
}

void RecordingWorldEvents::SignalInsertion(const Objects::EntityRef& entity)
{
    records.push_back(Begin("SignalInsertion", entity));
}

std::vector<std::string> RecordingWorldEvents::Texts() const
{
    std::vector<std::string> texts;
    for (const WorldEventRecord& r : records)
        texts.push_back(r.text);
    return texts;
}

// Gives the names without arguments, for checking which hooks ran and in what order when names,
// ids and times do not matter.
std::vector<std::string> RecordingWorldEvents::Hooks() const
{
    std::vector<std::string> hooks;
    for (const WorldEventRecord& r : records)
        hooks.push_back(r.hook);
    return hooks;
}

} // namespace ObjectsTest
