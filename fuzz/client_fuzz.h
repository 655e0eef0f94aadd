// client_fuzz.h - what the client's fuzz targets share: records read from the input, the object
// model set up with the client's world and event sink and a silent log, and the checks of the
// mirror's own bookkeeping.
#pragma once

#include <cstddef>
#include <cstdint>

#include "client/mirror/markers.h"
#include "client/mirror/mirrorWorld.h"
#include "fuzz/fuzz_check.h"
#include "include/interface/serializable.h"
#include "shared/kelmite/kelmiteFaction.h"
#include "shared/objects/objectModel.h"
#include "shared/runtimeConfig/logging.h"
#include "shared/sphereGrid/startup.h"

namespace ClientFuzz {

/// Reads a record from the input's bytes (embedded form).
template <class T> bool Read(T& record, const std::uint8_t* p, std::size_t n)
{
    return DeserializeFromMemory(record, p, static_cast<ISerializable::serial_size_t>(n), false);
}

/// Hands the record read from the bytes to handle; a record that does not read goes nowhere.
template <class T, class F> void Handle(const std::uint8_t* p, std::size_t n, F handle)
{
    T record;
    if (Read(record, p, n))
        handle(record);
}

inline void Quiet(const Logging::IConnection*, const Logging::MessageType&, const Logging::IEntity*,
                  const StringTemplate<char>&)
{
}

inline void QuietConsole(const char*) {}

/// The grids, the object model and its placement grids, the client's world and sink, no log.
inline void SetUp(Client::MirrorWorld& mirror, Client::MirrorEvents& sink)
{
    Grid::Create0();
    Objects::InitStatics();
    Objects::vehicleGrid.Create();
    Objects::structureGrid.Create();
    Objects::InstallWorld(&mirror);
    Objects::InstallWorldEvents(&sink);
    Logging::SetForwardHook(&Quiet); // records the log would write are caught and dropped
    // Nothing prints the console queue here: its lines go nowhere instead of piling up from
    // input to input, which made every input look like a leak and cost a whole-heap check.
    Logging::RedirectConsole(&QuietConsole);
    Logging::Stop();
}

/// The marker maps hold exactly the markers; every Kelmite faction's map its unit count.
inline void CheckMarkersAndKelmites()
{
    const Client::MarkerStore& store = Client::Markers();
    QV_FUZZ_CHECK(store.idMap.size() == store.markers.size());
    for (const auto& [id, index] : store.idMap)
        QV_FUZZ_CHECK(index < store.markers.size() && store.markers[index].record.id == id);
    for (const auto& f : Kelmites::factions)
        QV_FUZZ_CHECK(f->kelmiteMap.ThoroughCount() == f->kelmites.Count());
}

} // namespace ClientFuzz
