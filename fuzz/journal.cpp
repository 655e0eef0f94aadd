// journal.cpp - fuzz target for the decoding of the round journal's event records.
//
// The input becomes the five attribute lists of one record in a small encoding of its own:
// attributes one after the other, each a list byte (modulo 5: ids, strings, 64-bit values,
// integers, binaries), a name byte and the value. A name byte with its top bit set picks one of
// the attribute names the kinds use, otherwise its low six bits count the name's own bytes. Ids
// take 16 bytes, 64-bit values 8 and integers 4 (little-endian, missing bytes 0); a string or
// binary value starts with a length byte, and a string length byte with its top bit set picks one
// of the names the kinds recognise instead. Every kind's prototype then decodes the record: it
// either throws one of the documented exceptions or succeeds, and a decoded event re-encodes to a
// record that decodes again and re-encodes to the same record.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_pool.h"
#include "server/journal/encoding.h"
#include "shared/objects/components.h"
#include "shared/objects/objectModel.h"
#include "shared/objects/structures.h"

namespace {

using Text = StringTemplate<char>;

constexpr const char* attributeNames[] = {
    "RoundNumber.main", "EvolverName", "FileDataVersion", "key", "value", "FactionType", "FactionSecret", "ID",
    "StackID", "NewCoverage", "Resource", "EntityType", "VehicleTurret", "VehicleBase", "Location", "Enable",
    "Layer", "MarkerID", "Type", "CreatedInRound.main", "ReferenceID", "ReferenceNonVehicle", "ReferenceTurret",
    "ReferenceBase", "Online", "EMPDamageLevel", "Health", "NextTaskFocus", "NextTaskMode", "StoredMinerals",
    "TaskListLength", "JobMineralsLeft", "Enabled", "Auto", "Sleep", "DirectMode", "EntityID", "Waypoint",
    "LeftClick", "DetailedPath", "MobileTaskJob", "MobileTaskJobData", "MobileTaskFocus", "TaskID",
    "MobileProducerProductionTaskAt", "DoEnable", "type"};

constexpr const char* knownValues[] = {
    "Undefined", "Regular", "Nexus", "Fuel", "Minerals", "Energy", "Uranium", "Hoverbase", "Heavy Base", "Cannon",
    "Radar", "Vehicle Plant", "Mine", "Vehicle Store", "Cannon Tower", "Vanished", "ControlledExplosion",
    "ChangingOwnership", "DIGD", "0123456789abcdef0123456789abcdef0123456789ABCDEF0123456789abcdef"};

/// Reads the input front to back; past its end every byte reads 0.
struct Reader {
    const std::uint8_t* at;
    const std::uint8_t* end;
    bool More() const { return at < end; }
    std::uint8_t Byte() { return at < end ? *at++ : 0; }
    std::uint64_t Number(int bytes)
    {
        std::uint64_t v = 0;
        for (int i = 0; i < bytes; ++i)
            v |= static_cast<std::uint64_t>(Byte()) << (8 * i);
        return v;
    }
    std::string Bytes(std::size_t n)
    {
        std::string s;
        for (std::size_t i = 0; i < n && More(); ++i)
            s.push_back(static_cast<char>(Byte()));
        return s;
    }
};

Text Name(Reader& in)
{
    const std::uint8_t b = in.Byte();
    if (b & 0x80)
        return attributeNames[(b & 0x7F) % std::size(attributeNames)];
    const std::string s = in.Bytes(b & 0x3F);
    return Text(s.data(), s.size());
}

Journal::EventRecord RecordOf(Reader& in)
{
    Journal::EventRecord record;
    for (int i = 0; i < 64 && in.More(); ++i) {
        const std::uint8_t list = in.Byte() % 5;
        const Text name = Name(in);
        switch (list) {
        case 0: {
            TUniqueID id;
            for (unsigned char& c : id.bytes)
                c = in.Byte();
            record.ids.Add(name, id);
            break;
        }
        case 1: {
            const std::uint8_t n = in.Byte();
            if (n & 0x80) {
                record.strings.Add(name, knownValues[(n & 0x7F) % std::size(knownValues)]);
            } else {
                const std::string s = in.Bytes(n);
                record.strings.Add(name, Text(s.data(), s.size()));
            }
            break;
        }
        case 2: record.values64.Add(name, in.Number(8)); break;
        case 3: record.integers.Add(name, static_cast<std::int32_t>(static_cast<std::uint32_t>(in.Number(4)))); break;
        default: {
            const std::string s = in.Bytes(in.Byte());
            record.binaries.Add(name, Array<unsigned char, Strategy::Primitive>(
                                          reinterpret_cast<const unsigned char*>(s.data()), s.size()));
            break;
        }
        }
    }
    return record;
}

/// Decodes record into a blank of prototype's kind; false for a documented refusal.
bool Decode(const Journal::Round::Event& prototype, const Journal::EventRecord& record,
            std::shared_ptr<Journal::Round::Event>& out)
{
    out = prototype.New();
    try {
        out->Decode(record);
        return true;
    } catch (const Journal::Round::RoundException&) {
    } catch (const Except::Program::DataConsistencyFault&) {
    } catch (const Except::Program::ParameterFault&) {
    } catch (const Except::Program::FunctionalityNotImplemented&) {
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    FuzzSupport::RunPoolOnCaller();
    Objects::InitComponentCatalogue();
    const Objects::Component::Catalogue& parts = Objects::Component::GetCatalogue();
    const std::shared_ptr<Objects::Structure> prototypes[] = {
        Objects::Mine::Prototype(), Objects::VehiclePlant::Prototype(), Objects::VehicleStore::Prototype(),
        std::make_shared<Objects::Tower>(Objects::PrototypeTag{}, parts.cannon)};
    Objects::AppendStructurePrototypes(prototypes, std::size(prototypes));
    Journal::RegisterEventTypes();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > 4096)
        return 0;
    Reader in{data, data + size};
    const Journal::EventRecord record = RecordOf(in);
    for (const auto& carrier : Journal::eventPrototypes) {
        if (!carrier.used)
            continue;
        std::shared_ptr<Journal::Round::Event> decoded;
        if (!Decode(*carrier.value(), record, decoded))
            continue;
        Journal::EventRecord once;
        decoded->Encode(once);
        std::shared_ptr<Journal::Round::Event> again;
        QV_FUZZ_CHECK(Decode(*carrier.value(), once, again));
        Journal::EventRecord twice;
        again->Encode(twice);
        QV_FUZZ_CHECK(once == twice);
    }
    return 0;
}
