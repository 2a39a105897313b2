// The camera's register numbers.
#include "CameraRegs.h"

#include <utility>

// Expands the inclusive ranges in table order into 71 numbers: 22 + 17 + 2 + 9 + 6 + 2 + 4 + 9.
std::vector<uint16_t> CameraRegs::GetAll() {
    static const std::pair<uint16_t, uint16_t> ranges[] = {{0, 21},  {23, 39}, {44, 45}, {47, 55},
                                                           {57, 62}, {90, 91}, {93, 96}, {98, 106}};
    std::vector<uint16_t> regs;
    for (const auto& range : ranges) {
        // The counter is unsigned, so reg <= second cannot wrap at a range end.
        for (unsigned reg = range.first; reg <= range.second; ++reg)
            regs.push_back(static_cast<uint16_t>(reg));
    }
    return regs;
}
