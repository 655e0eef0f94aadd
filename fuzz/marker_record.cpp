// marker_record.cpp - fuzz target for the marker records of world files.
//
// The first byte chooses the file data version (below or from the one that added the reference
// owner); the rest is read as consecutive marker records. Every record that reads writes back to
// the bytes it was read from, except that an unknown kind byte comes back as 0 and the type
// names come back as the names of the codes they stood for; reading that form again gives the
// same form. The records read are then handed to a faction's checking restore, which must
// refuse or adopt them without ever ending the program.
#include <cstdint>
#include <memory>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "include/container/buffer.h"
#include "include/interface/mem_stream.h"
#include "shared/objects/faction.h"
#include "shared/objects/marker.h"
#include "shared/objects/worldValues.h"

namespace {

std::vector<std::uint8_t> Written(const Objects::Marker& m)
{
    std::vector<std::uint8_t> bytes(m.GetSerialSize(false));
    MemWriteStream out(bytes.data(), bytes.data() + bytes.size());
    QV_FUZZ_CHECK(m.Serialize(out, false));
    QV_FUZZ_CHECK(out.Cursor() == bytes.data() + bytes.size());
    return bytes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    Objects::GetWorldValues().fileDataVersion = (data[0] & 1) ? 1042 : 1045;
    MemReadStream in(data + 1, data + size);
    Container::BasicBuffer<Objects::Marker> loaded;
    for (int i = 0; i < 64 && in.GetRemaining() > 0; ++i) {
        Objects::Marker m;
        if (!m.Deserialize(in, ISerializable::sizeInStream))
            break;
        QV_FUZZ_CHECK(m.kind >= 0 && m.kind <= 3);
        const std::vector<std::uint8_t> once = Written(m);
        Objects::GetWorldValues().fileDataVersion = 1045;
        Objects::Marker again;
        MemReadStream back(once.data(), once.data() + once.size());
        QV_FUZZ_CHECK(again.Deserialize(back, ISerializable::sizeInStream));
        QV_FUZZ_CHECK(back.GetRemaining() == 0);
        QV_FUZZ_CHECK(Written(again) == once);
        Objects::GetWorldValues().fileDataVersion = (data[0] & 1) ? 1042 : 1045;
        loaded.Append(m);
    }
    Objects::GetWorldValues().fileDataVersion = Objects::WorldValues::currentFileDataVersion;

    auto faction = std::make_shared<Objects::Faction>(TUniqueID{}, "");
    StringTemplate<char> error;
    const bool adopted = faction->RestoreMarkers(loaded, error);
    QV_FUZZ_CHECK(adopted == error.IsEmpty());
    QV_FUZZ_CHECK(faction->markers.Count() == (adopted ? loaded.Count() : 0));
    QV_FUZZ_CHECK(faction->markerMap.Count() == faction->markers.Count());
    return 0;
}
