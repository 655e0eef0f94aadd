// job_record.cpp - fuzz target for the job records of world files and the round journal.
//
// The first byte picks the job kind (low four bits, modulo the eleven kinds) and the file data
// version (bits 4 and 5: 1045, 1040, 1036, 1035); the rest is one record read with its byte
// size. A record that reads writes back in the current layout; that form reads again in the
// current version to the same bytes, and so does its counted form (exportSize). A refused
// record leaves the blank as it was.
#include <cstdint>
#include <memory>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_pool.h"
#include "include/interface/mem_stream.h"
#include "shared/objects/jobs.h"
#include "shared/objects/objectModel.h"
#include "shared/objects/structures.h"
#include "shared/objects/worldValues.h"
#include "shared/runtimeConfig/logging.h"

namespace {

using Objects::VehicleJob::BaseJob;

std::vector<std::uint8_t> Written(const BaseJob& job, bool exportSize)
{
    std::vector<std::uint8_t> bytes(job.GetSerialSize(exportSize));
    if (bytes.empty())
        return bytes;
    ISerializable::serial_size_t n = 0;
    QV_FUZZ_CHECK(SerializeToMemory(job, bytes.data(), static_cast<std::uint32_t>(bytes.size()), exportSize, &n));
    QV_FUZZ_CHECK(n == bytes.size());
    return bytes;
}

bool Read(BaseJob& job, const std::vector<std::uint8_t>& bytes, bool exportSize)
{
    return DeserializeFromMemory(job, bytes.data(), static_cast<std::uint32_t>(bytes.size()), exportSize);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    FuzzSupport::RunPoolOnCaller();
    // Refused records are logged; nothing prints the console queue here, so its lines would pile
    // up until the process looks out of memory.
    Logging::Stop();
    Objects::VehicleJob::InitJobPrototypes();
    // Two structure prototypes give Construct names to find.
    const std::shared_ptr<Objects::Structure> prototypes[] = {Objects::MineralContainer::Prototype(),
                                                              Objects::FuelContainer::Prototype()};
    Objects::AppendStructurePrototypes(prototypes, 2);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0 || size > 0xFFFF)
        return 0;
    const std::uint32_t versions[] = {1045, 1040, 1036, 1035};
    const auto& list = Objects::VehicleJob::jobPrototypes;
    const std::shared_ptr<BaseJob> job = list[(data[0] & 0x0F) % list.Count()]->CreateBlank();
    const std::vector<std::uint8_t> record(data + 1, data + size);

    const std::vector<std::uint8_t> blank = Written(*job, false);
    Objects::GetWorldValues().fileDataVersion = versions[(data[0] >> 4) & 3];
    const bool read = Read(*job, record, false);
    Objects::GetWorldValues().fileDataVersion = Objects::WorldValues::currentFileDataVersion;
    if (!read) {
        QV_FUZZ_CHECK(Written(*job, false) == blank);
        return 0;
    }

    const std::vector<std::uint8_t> once = Written(*job, false);
    const std::shared_ptr<BaseJob> again = job->CreateBlank();
    QV_FUZZ_CHECK(Read(*again, once, false));
    QV_FUZZ_CHECK(Written(*again, false) == once);

    const std::vector<std::uint8_t> counted = Written(*job, true);
    if (!counted.empty()) {
        const std::shared_ptr<BaseJob> third = job->CreateBlank();
        QV_FUZZ_CHECK(Read(*third, counted, true));
        QV_FUZZ_CHECK(Written(*third, false) == once);
    }
    return 0;
}
