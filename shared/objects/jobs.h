// jobs.h - the eleven job kinds: their codes, kind numbers, names, amounts, class data and the
// byte layout of their records in world files and the round journal, and the set-up of the job
// blank list.
//
// A record is written with exportSize false and read back with its byte size as EmbeddedSize;
// every value is little-endian. Records are read in the file data version of the world values
// (the current one outside a world load), so older layouts read back as well.
//
// Promises:
//   1. Every record that Serialize writes reads back through Deserialize to the same bytes.
//   2. Deserialize refuses (answers false, keeping the job as it was) a record shorter or
//      longer than its layout, a count that its record cannot hold (checked before anything is
//      allocated), a Sequence path cell or previous cell that is no valid cell (the previous
//      cell may be the invalid cell), and a Construct name no prototype carries ("Artillery
//      Tower" and "Cannon Tower" stand for the structure of type 48), which it logs.
//   3. InitJobPrototypes fills the blank list once, in the order BLDR ALTT BLDW BLDH REPA CLRA
//      DIGH DIGD CONS SEQC SLFD; a second call adds nothing.
//   4. The work of the kinds (their start rules, checks, effects, a sequence's route and
//      estimate) is the installed job rules' (jobRules.h): each such operation calls the
//      rules' operation of the same name once. A Sequence's Finish is its own: JobDone, since
//      its front jobs did the work; a SelfDetonate always commences.
// Main thread only.
#pragma once

#include <cstdint>
#include <memory>

#include "include/container/array.h"
#include "shared/objects/vehicleJob.h"
#include "shared/uniqueID/uniqueID.h"

namespace Objects {
class Structure;
}

namespace Objects::VehicleJob {

/// Fills the job blank list (promise 3).
void InitJobPrototypes();

/// Common ground of the kinds: their work is the installed job rules' (promise 4).
class KindJob : public BaseJob {
public:
    bool Check(MobileEntity& performer, const Cell& focus, StringTemplate<char>& error) override;
    bool IsImplicitlyDone(MobileEntity& performer, const Cell& focus) override;
    JobResult Finish(MobileEntity& performer, const Cell& focus) override;

protected:
    JobBeginResult OnBegin(MobileEntity& performer, const Cell& focus, bool blocked) override;
};

/// Paves a road on the focus cell, joined toward its neighbours.
class BuildRoad : public KindJob {
public:
    static constexpr std::int32_t amount = 7;
    BuildRoad() { prevStack = nextStack = 0; } ///< a blank
    explicit BuildRoad(const MobileEntity& performer);
    BuildRoad(const MobileEntity& performer, std::uint32_t previous, std::uint32_t next);

    serial_size_t GetSerialSize(bool exportSize) const override;
    bool Serialize(IWriteStream& out, bool exportSize) const override;
    bool Deserialize(IReadStream& in, serial_size_t EmbeddedSize) override;
    void Prepare(const MobileEntity& performer) override;
    std::uint32_t GetWorkKind() const override { return WorkKind::Building; }
    StringTemplate<char> GetName() const override { return "build roads"; }
    ConstName GetTypeCode() const override { return MakeConstName("BLDR"); }
    std::shared_ptr<BaseJob> CreateBlank() const override;
    std::uint8_t GetKind() const override { return Kind::BuildRoad; }

    std::uint32_t prevStack = 0xFFFFFFFFu; ///< coarse cell of the road's previous cell; all bits: no link
    std::uint32_t nextStack = 0xFFFFFFFFu; ///< coarse cell of the road's next cell; all bits: no link
};

/// A kind whose record is empty and whose amount is fixed.
class EmptyRecordJob : public KindJob {
public:
    serial_size_t GetSerialSize(bool exportSize) const override;
    bool Serialize(IWriteStream& out, bool exportSize) const override;
    bool Deserialize(IReadStream& in, serial_size_t EmbeddedSize) override;
    void Prepare(const MobileEntity& performer) override;

protected:
    virtual std::int32_t Amount() const = 0; ///< the work amount of the kind
};

/// Lays a wall block and moves the performer onto it.
class BuildWallUp : public EmptyRecordJob {
public:
    BuildWallUp() { Shape(); } ///< a blank
    explicit BuildWallUp(const MobileEntity& performer);
    std::uint32_t GetWorkKind() const override { return WorkKind::Building; }
    StringTemplate<char> GetName() const override { return "build wall"; }
    ConstName GetTypeCode() const override { return MakeConstName("BLDW"); }
    std::shared_ptr<BaseJob> CreateBlank() const override;
    std::uint8_t GetKind() const override { return Kind::BuildWallUp; }

protected:
    std::int32_t Amount() const override { return 2; }

private:
    void Shape();
};

/// Lays a wall block beside the performer; completes on the performer's next move.
class BuildHorizontalWall : public BuildWallUp {
public:
    BuildHorizontalWall() { Shape(); } ///< a blank
    explicit BuildHorizontalWall(const MobileEntity& performer);
    StringTemplate<char> GetName() const override { return "build wall (horizontal)"; }
    ConstName GetTypeCode() const override { return MakeConstName("BLDH"); }
    std::shared_ptr<BaseJob> CreateBlank() const override;
    std::uint8_t GetKind() const override { return Kind::BuildHorizontalWall; }

private:
    void Shape();
};

/// The three digging kinds share amount and work kind.
class DiggingJob : public EmptyRecordJob {
public:
    std::uint32_t GetWorkKind() const override { return WorkKind::Digging; }

protected:
    std::int32_t Amount() const override { return -15; }
};

class DigDown : public DiggingJob {
public:
    DigDown() { movesPerformer = true; } ///< a blank
    explicit DigDown(const MobileEntity& performer);
    StringTemplate<char> GetName() const override { return "dig down"; }
    ConstName GetTypeCode() const override { return MakeConstName("DIGD"); }
    std::shared_ptr<BaseJob> CreateBlank() const override;
    std::uint8_t GetKind() const override { return Kind::DigDown; }
};

class DigHorizontal : public DiggingJob {
public:
    DigHorizontal() { movesPerformer = true; } ///< a blank
    explicit DigHorizontal(const MobileEntity& performer);
    StringTemplate<char> GetName() const override { return "dig horizontally"; }
    ConstName GetTypeCode() const override { return MakeConstName("DIGH"); }
    std::shared_ptr<BaseJob> CreateBlank() const override;
    std::uint8_t GetKind() const override { return Kind::DigHorizontal; }
};

class ClearAbove : public DiggingJob {
public:
    ClearAbove() = default; ///< a blank
    explicit ClearAbove(const MobileEntity& performer);
    StringTemplate<char> GetName() const override { return "clear upper terrain"; }
    ConstName GetTypeCode() const override { return MakeConstName("CLRA"); }
    std::shared_ptr<BaseJob> CreateBlank() const override;
    std::uint8_t GetKind() const override { return Kind::ClearAbove; }
};

/// Repairs a complex or a vehicle; its cost is paid by its effect, not by its steps.
class RepairJob : public EmptyRecordJob {
public:
    RepairJob() = default; ///< a blank
    explicit RepairJob(const MobileEntity& performer);
    void Prepare(const MobileEntity& performer) override;
    std::uint32_t GetWorkKind() const override { return WorkKind::Repair; }
    StringTemplate<char> GetName() const override { return "Repair complex/vehicle"; }
    ConstName GetTypeCode() const override { return MakeConstName("REPA"); }
    std::shared_ptr<BaseJob> CreateBlank() const override;
    std::uint8_t GetKind() const override { return Kind::RepairJob; }

protected:
    std::int32_t Amount() const override { return 0; }
};

/// Deposits (mode 3) or removes (mode 4) the voxels of its cells.
class AlterTerrain : public KindJob {
public:
    using FineCell = GridSetup<6>::CellIdI;
    AlterTerrain() = default; ///< a blank
    AlterTerrain(const MobileEntity& performer, std::uint16_t terrainMode, ArrayRef<FineCell> fineCells);

    serial_size_t GetSerialSize(bool exportSize) const override;
    bool Serialize(IWriteStream& out, bool exportSize) const override;
    bool Deserialize(IReadStream& in, serial_size_t EmbeddedSize) override;
    void Prepare(const MobileEntity& performer) override;
    std::uint32_t GetWorkKind() const override;
    StringTemplate<char> GetName() const override;
    ConstName GetTypeCode() const override { return MakeConstName("ALTT"); }
    std::shared_ptr<BaseJob> CreateBlank() const override;
    std::uint8_t GetKind() const override { return Kind::AlterTerrain; }

    std::uint16_t mode = 0;                  ///< 3 deposits, 4 removes, else no voxel changes
    Array<FineCell, Strategy::Copy> cells;   ///< the fine-grid voxels to change
    std::uint8_t range = 1;                  ///< 1 when made by the constructor
};

/// Builds a structure of a prototype; the finished structure receives buildingID.
class Construct : public KindJob {
public:
    Construct(); ///< a blank: no prototype, on-move completion, a new id
    Construct(const MobileEntity& performer, const std::shared_ptr<Structure>& what);

    serial_size_t GetSerialSize(bool exportSize) const override;
    bool Serialize(IWriteStream& out, bool exportSize) const override;
    bool Deserialize(IReadStream& in, serial_size_t EmbeddedSize) override;
    void Prepare(const MobileEntity& performer) override;
    std::uint32_t GetWorkKind() const override { return WorkKind::Construction; }
    StringTemplate<char> GetName() const override;
    ConstName GetTypeCode() const override { return MakeConstName("CONS"); }
    std::shared_ptr<BaseJob> CreateBlank() const override;
    std::uint8_t GetKind() const override { return Kind::Construct; }

    std::shared_ptr<Structure> prototype; ///< what is built; empty in a blank
    TUniqueID buildingID;                 ///< the id of the finished structure

private:
    StringTemplate<char> PrototypeName() const; ///< the prototype's type name, or empty
};

/// Drives the building of a whole line toward a waypoint by issuing front jobs.
class Sequence : public PathJob {
public:
    Sequence() { movesPerformer = true; } ///< a blank
    explicit Sequence(const MobileEntity& performer);

    serial_size_t GetSerialSize(bool exportSize) const override;
    bool Serialize(IWriteStream& out, bool exportSize) const override;
    bool Deserialize(IReadStream& in, serial_size_t EmbeddedSize) override;
    void Prepare(const MobileEntity& performer) override;
    std::uint32_t GetWorkKind() const override { return WorkKind::Digging; }
    bool IsImplicitlyDone(MobileEntity& performer, const Cell& focus) override;
    JobResult Finish(MobileEntity& performer, const Cell& focus) override;
    bool UpdatePath(MobileEntity& performer, const Cell& start, Cell& target) override;
    /// The rounds and cost shown to the owner for what is left to build from start, not
    /// counting the work of the first tasksBefore queued tasks; both are 16-bit counts.
    void EstimateRoundsAndCost(const MobileEntity& performer, const Cell& start, std::uint64_t tasksBefore,
                               std::uint16_t& rounds, std::uint16_t& cost) const;
    StringTemplate<char> GetName() const override;
    ConstName GetTypeCode() const override { return MakeConstName("SEQC"); }
    std::shared_ptr<BaseJob> CreateBlank() const override;
    std::uint8_t GetKind() const override { return Kind::Sequence; }

    std::int32_t mode = 0;                   ///< the direct mode: 9, 10, 11 or 13
    Cell previousCell = Cell::Invalid;       ///< the performer's location when last moved on
    std::uint8_t firstStepPending = 0;       ///< 1 until Begin first issues a step

protected:
    JobBeginResult OnBegin(MobileEntity& performer, const Cell& focus, bool blocked) override;
};

/// Blows its performer up; with doomsday, a far larger blast paid in Uranium.
class SelfDetonate : public KindJob {
public:
    SelfDetonate() = default; ///< a blank
    /// Doomsday when modeCharacter is a blank and the rules allow doomsday weapons.
    SelfDetonate(const MobileEntity& performer, char modeCharacter);

    serial_size_t GetSerialSize(bool exportSize) const override;
    bool Serialize(IWriteStream& out, bool exportSize) const override;
    bool Deserialize(IReadStream& in, serial_size_t EmbeddedSize) override;
    void Prepare(const MobileEntity& performer) override;
    std::uint32_t GetWorkKind() const override { return WorkKind::SelfDetonation; }
    ResourceWithoutMunition GetResource() const override { return Uranium; }
    bool WakesPerformer() const override { return false; }
    StringTemplate<char> GetName() const override;
    ConstName GetTypeCode() const override { return MakeConstName("SLFD"); }
    std::shared_ptr<BaseJob> CreateBlank() const override;
    std::uint8_t GetKind() const override { return Kind::SelfDetonate; }

    std::uint8_t doomsday = 0; ///< the flag byte as recorded

protected:
    JobBeginResult OnBegin(MobileEntity& performer, const Cell& focus, bool blocked) override;

private:
    std::int32_t Amount() const { return doomsday ? 200 : -100; }
};

} // namespace Objects::VehicleJob
