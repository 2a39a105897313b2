// The EEPROM header of every Korvel USB device: image conversion and checksum.
#include "Eeprom.h"

#include "KrvBytes.h"

namespace Eeprom {

Image ToImage(const Header& h) {
    Image image{};
    image[0] = h.CheckSum;
    image[1] = h.Size;
    image[2] = h.Version;
    KrvBytes::PutBe16(&image[3], h.Fields);
    KrvBytes::PutBe32(&image[5], h.BufConSize);
    KrvBytes::PutBe32(&image[9], h.CamConSize);
    KrvBytes::PutLe16(&image[13], h.VendorId);
    KrvBytes::PutLe16(&image[15], h.ProductId);
    KrvBytes::PutLe16(&image[17], h.DeviceId);
    image[19] = h.SerialNumberIndex;
    return image;
}

Header FromImage(const Image& image) {
    Header h;
    h.CheckSum = image[0];
    h.Size = image[1];
    h.Version = image[2];
    h.Fields = KrvBytes::GetBe16(&image[3]);
    h.BufConSize = KrvBytes::GetBe32(&image[5]);
    h.CamConSize = KrvBytes::GetBe32(&image[9]);
    h.VendorId = KrvBytes::GetLe16(&image[13]);
    h.ProductId = KrvBytes::GetLe16(&image[15]);
    h.DeviceId = KrvBytes::GetLe16(&image[17]);
    h.SerialNumberIndex = image[19];
    return h;
}

uint8_t CalcHdrCheckSum(const Header& header) {
    // A sum does not depend on byte order, so the image's bytes 1 to 19 serve.
    const Image image = ToImage(header);
    unsigned sum = 0;
    for (std::size_t i = 1; i < image.size(); ++i) sum += image[i];
    return static_cast<uint8_t>(sum & 0xFF);
}

bool VerifyHdrCheckSum(const Header& header) {
    return CalcHdrCheckSum(header) == header.CheckSum;
}

}  // namespace Eeprom
