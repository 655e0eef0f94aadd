// testJob.h - a small job for the tests of the task queue, the describers and the job
// framework: a chosen kind, work kind, amount and effect, and an empty record.
#pragma once

#include <cstdint>
#include <memory>

#include "shared/objects/mobileEntity.h"
#include "shared/objects/vehicleJob.h"

namespace ObjectsTest {

/// The job slots every test job needs, over a job base class (BaseJob or PathJob).
template <class Base> class StubSlots : public Base {
public:
    using typename Base::serial_size_t;
    using JobResult = Objects::VehicleJob::JobResult;
    using Cell = Objects::VehicleJob::BaseJob::Cell;

    serial_size_t GetSerialSize(bool) const override { return 0; }
    bool Serialize(IWriteStream&, bool) const override { return true; }
    bool Deserialize(IReadStream&, serial_size_t) override { return true; }
    void Prepare(const Objects::MobileEntity&) override {}
    std::uint32_t GetWorkKind() const override { return 3; }
    JobResult Finish(Objects::MobileEntity&, const Cell&) override { return JobResult::JobDone; }
    StringTemplate<char> GetName() const override { return "test job"; }
    Objects::ConstName GetTypeCode() const override { return Objects::MakeConstName("TEST"); }
    std::shared_ptr<Objects::VehicleJob::BaseJob> CreateBlank() const override { return nullptr; }
};

/// A path job with the stub slots.
using TestPathJob = StubSlots<Objects::VehicleJob::PathJob>;

class TestJob : public StubSlots<Objects::VehicleJob::BaseJob> {
public:
    TestJob() = default;
    /// A job of kind jobKind with rounds steps left, moving its performer when moves.
    TestJob(std::uint8_t jobKind, bool moves, std::int32_t rounds)
    {
        kind = jobKind;
        movesPerformer = moves;
        roundsToJobCompletion = rounds;
    }

    void Prepare(const Objects::MobileEntity& performer) override
    {
        SetWorkAmount(*this, amount, performer, workKind);
    }
    std::uint32_t GetWorkKind() const override { return workKind; }
    Objects::ResourceWithoutMunition GetResource() const override { return resource; }
    bool Check(Objects::MobileEntity&, const Cell&, StringTemplate<char>& error) override
    {
        if (checkError.IsEmpty())
            return true;
        error = checkError;
        return false;
    }
    JobResult Finish(Objects::MobileEntity&, const Cell&) override
    {
        ++finished;
        return finishResult;
    }
    std::shared_ptr<BaseJob> CreateBlank() const override { return std::make_shared<TestJob>(); }
    std::uint8_t GetKind() const override { return kind; }

    std::uint8_t kind = 7;
    std::int32_t amount = 0;                 ///< what Prepare gives SetWorkAmount
    std::uint32_t workKind = 3;              ///< building
    Objects::ResourceWithoutMunition resource = Objects::Minerals;
    StringTemplate<char> checkError;         ///< non-empty: Check fails with it
    JobResult finishResult = JobResult::JobDone;
    int finished = 0;                        ///< Finish calls
};

} // namespace ObjectsTest
