// placeholderJobs.cpp - the placeholder jobs (see placeholderJobs.h).
#include "client/mirror/placeholderJobs.h"

#include <vector>

#include "include/interface/read_stream.h"
#include "include/interface/write_stream.h"
#include "shared/objects/mobileEntity.h"

namespace Client {

namespace {

// The size of one cell as Serialize writes it, a 4-byte stackID and a 4-byte height; GetSerialSize
// and the count check in Deserialize rely on it.
constexpr std::uint64_t cellBytes = 8;

/// Promise 1.
void PrepareOneStep(Objects::VehicleJob::BaseJob& job, const Objects::MobileEntity& performer)
{
    const std::int32_t rate = performer.GetWorkRate(Objects::VehicleJob::WorkKind::Digging);
    // Rounds up an amount of 1, so every positive rate gives one round: rate 5 gives (1 + 5 - 1) /
    // 5 = 1. Testing the rate first avoids a division by zero.
    job.roundsToJobCompletion = rate <= 0 ? -1 : (1 + rate - 1) / rate;
    job.resourceCostLeft = 1;
}

} // namespace

void DummyJob::Prepare(const Objects::MobileEntity& performer) { PrepareOneStep(*this, performer); }

Objects::VehicleJob::JobResult DummyJob::Finish(Objects::MobileEntity&, const Cell&)
{
    return Objects::VehicleJob::JobResult::JobDone;
}

void DummyPathJob::Prepare(const Objects::MobileEntity& performer) { PrepareOneStep(*this, performer); }

Objects::VehicleJob::JobResult DummyPathJob::Finish(Objects::MobileEntity&, const Cell&)
{
    return Objects::VehicleJob::JobResult::JobDone;
}

ISerializable::serial_size_t DummyPathJob::GetSerialSize(bool) const
{
    return static_cast<serial_size_t>(SerialSizeCodeLength(path.Count()) + path.Count() * cellBytes);
}

bool DummyPathJob::Serialize(IWriteStream& out, bool) const
{
    if (!out.WriteSize(std::uint64_t{path.Count()}))
        return false;
    // Deserialize reads the two fields in this same order. A failed write ends the loop with the
    // earlier cells already written.
    for (std::uint64_t i = 0; i < path.Count(); ++i) {
        const std::uint32_t stack = path[i].stackID;
        const std::int32_t layer = path[i].height;
        if (!out.Write(&stack, 4) || !out.Write(&layer, 4))
            return false;
    }
    return true;
}

bool DummyPathJob::Deserialize(IReadStream& in, serial_size_t)
{
    std::uint64_t count = 0;
    // Checked before the allocation, so a false count cannot claim memory: with 20 bytes left, at
    // most 2 cells pass. Dividing avoids the overflow that count * cellBytes could have.
    if (!in.ReadSize(count) || count > in.GetRemaining() / cellBytes)
        return false;
    // Cells are read into a local list first, so a failed read leaves the present path untouched.
    std::vector<Cell> cells(count);
    for (Cell& c : cells)
        if (!in.Read(&c.stackID, 4) || !in.Read(&c.height, 4))
            return false;
    path.Clear();
    for (const Cell& c : cells)
        path.Append(c);
    return true;
}

} // namespace Client
