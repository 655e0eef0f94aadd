// kelmiteAtomicGrid.cpp - load, write-back and mirror of the phase's content copy.
#include "shared/rules/kelmiteAtomicGrid.h"

#include "include/general/parallel_loop.h"
#include "shared/rules/kelmitePhase.h"

namespace Kelmites {

AtomicGrid::CellStack atomicGrid[Grid::fineCellCount];
std::uint8_t familyTouched[familyCount];
TEaten eaten[eatenCount];
float phaseTime = 0.0f;

namespace {

bool mirrorActive = false;                          ///< BeginAtomicPhase .. EndAtomicPhase
Grid::ContentWriteObserver observerBefore = nullptr; ///< put back by EndAtomicPhase

/// A terrain change of Grid::world during the phase: the copy takes it too (promise 2).
void MirrorWorldWrite(std::uint32_t cell, std::uint32_t layer, std::uint8_t content)
{
    if (cell < Grid::fineCellCount && layer < static_cast<std::uint32_t>(Grid::CellStack::Range))
        ExchangeContent(cell, layer, content);
    if (observerBefore)
        observerBefore(cell, layer, content);
}

} // namespace

bool HasTerrainSupport(const Voxel& voxel)
{
    if (voxel.stackID >= Grid::fineCellCount || voxel.layer >= static_cast<std::uint32_t>(Grid::CellStack::Range))
        return false;
    return SupportRule(voxel.stackID, voxel.layer, [](std::uint32_t s, std::uint32_t l) { return LoadContent(s, l); });
}

void LoadAtomicGrid()
{
    // Each column is its own: the copy runs on the phase's pool, which is idle here.
    RunSpread(PhasePool(), Grid::fineCellCount, [](std::uint64_t first, std::uint64_t end, std::uint64_t) {
        for (std::uint64_t s = first; s < end; ++s) {
            const Grid::CellStack& column = Grid::world[static_cast<std::uint32_t>(s)];
            for (int l = 0; l < Grid::CellStack::Range; ++l)
                std::atomic_ref<std::uint8_t>(atomicGrid[s].content[l]).store(column[l].content, std::memory_order_relaxed);
        }
    });
    for (std::uint8_t& f : familyTouched)
        std::atomic_ref<std::uint8_t>(f).store(0, std::memory_order_relaxed);
}

void StoreAtomicGrid()
{
    // The touched families are marked in order, then their columns written back side by side
    // (the marks are flags of their own; the columns are disjoint).
    std::uint8_t touched[familyCount];
    for (std::uint32_t f = 0; f < familyCount; ++f) {
        touched[f] = std::atomic_ref<std::uint8_t>(familyTouched[f]).load(std::memory_order_relaxed);
        if (touched[f])
            Grid::MarkFamilyChanged(static_cast<std::uint8_t>(f), phaseTime);
    }
    RunSpread(PhasePool(), Grid::fineCellCount, [&touched](std::uint64_t first, std::uint64_t end, std::uint64_t) {
        for (std::uint64_t s = first; s < end; ++s) {
            const auto cell = static_cast<std::uint32_t>(s);
            if (!touched[GridSetup<6>::FamilyOf(cell)])
                continue;
            Grid::CellStack& column = Grid::world[cell];
            for (int l = 0; l < Grid::CellStack::Range; ++l)
                column[l].content = LoadContent(cell, static_cast<std::uint32_t>(l));
        }
    });
}

void BeginAtomicPhase()
{
    if (mirrorActive)
        return;
    mirrorActive = true;
    observerBefore = Grid::SetContentWriteObserver(&MirrorWorldWrite);
}

void EndAtomicPhase()
{
    if (!mirrorActive)
        return;
    mirrorActive = false;
    Grid::SetContentWriteObserver(observerBefore);
    observerBefore = nullptr;
}

bool IsAtomicPhaseActive()
{
    return mirrorActive;
}

} // namespace Kelmites
