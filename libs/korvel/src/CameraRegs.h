// The numbers of the camera's registers, in the order the front end clears them.
#pragma once
#include <cstdint>
#include <vector>

class CameraRegs {
public:
    // 71 numbers: 0-21, 23-39, 44, 45, 47-55, 57-62, 90, 91, 93-96, 98-106.
    static std::vector<uint16_t> GetAll();
};
