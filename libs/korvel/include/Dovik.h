// The Dovik camera: a four-output camera of the Tevra family whose image comes as a full
// 4096 x 4096 frame, with access to its string database and USB serial number.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "KorvelExport.h"
#include "Tevra.h"

class KORVEL_EXPORT Dovik : public Tevra {
public:
    Dovik();

    // After an exposure: the region's rows are placed in the middle of the sensor's imaging
    // rows of the frame; the region must be 4096 columns wide. An output of the frame's size
    // is written in place; any other is replaced by a zero-filled frame.
    void Get4kby4kImage(std::vector<uint16_t>& image);
    CamInfo::StrDb GetCamInfo();
    void SetCamInfo(const CamInfo::StrDb& info);
    void SetSerialNumber(const std::string& serialNumber);

private:
    std::string m_DovikTag;
    std::vector<uint16_t> m_CamBuffer;  // the camera's values of the last read
};
