// The values last written to each camera register through the register front end, so a
// model can read back what it set without asking the camera.
#pragma once
#include <cstdint>
#include <map>
#include <string>

class CamRegMirror {
public:
    virtual ~CamRegMirror() = default;

    // Throws (kind 6) for a register never written.
    uint16_t Read(uint16_t reg) const;
    void Write(uint16_t reg, uint16_t value);
    void Clear();

private:
    std::map<uint16_t, uint16_t> m_Regs;
    const std::string m_Unit = "CamRegMirror";
};
