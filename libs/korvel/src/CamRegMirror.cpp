// The mirror of the camera registers.
#include "CamRegMirror.h"

#include "krvHelper.h"

// Only values stored by Write are known: a register never written, or not written since Clear,
// throws instead of reading as 0.
uint16_t CamRegMirror::Read(uint16_t reg) const {
    const auto found = m_Regs.find(reg);
    if (found == m_Regs.end()) {
        krvHelper::throwRuntimeException(
            m_Unit,
            "Could not find register " + std::to_string(reg) + " in the mirror of the camera registers",
            __LINE__, Krv::ErrorType_BadArgument);
    }
    return found->second;
}

void CamRegMirror::Write(uint16_t reg, uint16_t value) {
    m_Regs[reg] = value;
}

void CamRegMirror::Clear() {
    m_Regs.clear();
}
