// placeholderJobs.h - the jobs that stand for the server's jobs in a received unit state. The
// client runs no job: a placeholder only tells the animation and the AI how long the work takes,
// what it pays in and whether it wakes its unit; a path placeholder also carries the route.
//
// Promises:
//   1. Prepare gives one step of work (amount 1) at the performer's rate for work kind 4
//      (Digging): ceil(1 / rate) rounds, -1 when the rate is 0.
//   2. Both pay in Minerals; DummyJob wakes its unit by its received flag, DummyPathJob always.
//   3. A DummyJob's serial form is empty; a DummyPathJob's is its path: the count as a size code,
//      then 8 bytes (cell index, layer) per cell. A path that does not read whole is refused
//      and the path stays as it was.
//   4. Finish changes nothing and answers JobDone; UpdatePath keeps the received path (true).
// Main thread only.
#pragma once

#include <cstdint>
#include <memory>

#include "shared/objects/vehicleJob.h"

namespace Client {

/// A received job without a path.
class DummyJob : public Objects::VehicleJob::BaseJob {
public:
    serial_size_t GetSerialSize(bool) const override { return 0; }
    bool Serialize(IWriteStream&, bool) const override { return true; }
    bool Deserialize(IReadStream&, serial_size_t) override { return true; }
    bool HasFixedSerialSize() const override { return false; }

    void Prepare(const Objects::MobileEntity& performer) override;
    std::uint32_t GetWorkKind() const override { return Objects::VehicleJob::WorkKind::Digging; }
    Objects::ResourceWithoutMunition GetResource() const override { return Objects::Minerals; }
    bool WakesPerformer() const override { return wakes; }
    Objects::VehicleJob::JobResult Finish(Objects::MobileEntity&, const Cell&) override;
    StringTemplate<char> GetName() const override { return "Placeholder"; }
    Objects::ConstName GetTypeCode() const override { return Objects::ConstName::None; }
    std::shared_ptr<BaseJob> CreateBlank() const override { return std::make_shared<DummyJob>(); }
    std::uint8_t GetKind() const override { return 0; }

    std::uint8_t flags = 0; ///< bit 0 of the received job flags
    bool wakes = false;     ///< bit 1 of the received job flags
};

/// A received job with path cells.
class DummyPathJob : public Objects::VehicleJob::PathJob {
public:
    DummyPathJob() = default;
    /// Prepared for performer, with an empty path.
    explicit DummyPathJob(const Objects::MobileEntity& performer) { Prepare(performer); }

    serial_size_t GetSerialSize(bool exportSize) const override;
    bool Serialize(IWriteStream& out, bool exportSize) const override;
    bool Deserialize(IReadStream& in, serial_size_t embeddedSize) override;
    bool HasFixedSerialSize() const override { return false; }

    void Prepare(const Objects::MobileEntity& performer) override;
    std::uint32_t GetWorkKind() const override { return Objects::VehicleJob::WorkKind::Digging; }
    Objects::ResourceWithoutMunition GetResource() const override { return Objects::Minerals; }
    bool WakesPerformer() const override { return true; }
    Objects::VehicleJob::JobResult Finish(Objects::MobileEntity&, const Cell&) override;
    bool UpdatePath(Objects::MobileEntity&, const Cell&, Cell&) override { return true; }
    StringTemplate<char> GetName() const override { return "Placeholder path"; }
    Objects::ConstName GetTypeCode() const override { return Objects::ConstName::None; }
    std::shared_ptr<BaseJob> CreateBlank() const override { return std::make_shared<DummyPathJob>(); }
    std::uint8_t GetKind() const override { return 0; }

    std::uint8_t flags = 0; ///< bit 0 of the received job flags
};

} // namespace Client
