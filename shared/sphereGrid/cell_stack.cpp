// cell_stack.cpp - content names, ground support and the surface search of a column.
#include "shared/sphereGrid/cell_stack.h"

#include <climits>

namespace Grid {

const std::int32_t groundSupport[CellStack::CompactCell::ContentCount] = {
    INT32_MAX, // Unknown: unknown ground never limits a chassis
    9, 4, 4, 5, 3, 3, 7, 6, 1, 7, 2,
    0, // Clear
};

const char* CellStack::CompactCell::ContentName(unsigned content)
{
    static const char* const names[ContentCount] = {"Unknown", "Granite", "Earth",      "Grass", "Rock",
                                                    "Sand",    "Snow",    "Foundation", "Road",  "Lava",
                                                    "Kelmite", "Water",   "Clear"};
    return content < ContentCount ? names[content] : "<Invalid Enumeration Value>";
}

namespace {
/// Ground is solid content (codes 0 to 10 but Lava, unknown codes counting as Unknown) and
/// Water when the caller stands on water; Lava, Clear and other Water are open.
bool IsGround(const CellStack::CompactCell& v, bool waterIsGround)
{
    const Content c = CellStack::CompactCell::Ranked(v.content);
    if (c == Content::Water)
        return waterIsGround;
    return c != Content::Lava && c != Content::Clear;
}
} // namespace

int CellStack::FindSurfaceHeight(const CellStack& column, int start, bool waterIsGround)
{
    // Compared before adding, so a start near INT_MAX cannot overflow into the column.
    if (start >= Range - HalfRange)
        return start;
    const int i = start < -HalfRange ? 0 : start + HalfRange;
    if (IsGround(column[i], waterIsGround)) {
        for (int j = i + 1; j < Range; ++j)
            if (!IsGround(column[j], waterIsGround))
                return j - HalfRange;
        return noOpenLayer;
    }
    for (int j = i - 1; j >= 0; --j)
        if (IsGround(column[j], waterIsGround))
            return j - HalfRange + 1; // the layer just above the ground found
    return -HalfRange;
}

Array<CellStack, Strategy::Primitive> CellStack::NewWorldArray()
{
    return Array<CellStack, Strategy::Primitive>(fineCellCount);
}

} // namespace Grid
