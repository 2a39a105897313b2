// USB discovery.
#include "FindDeviceUsb.h"

#include <exception>

#include "CameraInfo.h"
#include "KorvelConstants.h"
#include "OskaIo.h"
#include "QuelmIo.h"
#include "TarvikBasedIo.h"
#include "help.h"
#include "krvHelper.h"
#include "linuxHelpers.h"

namespace {

const std::string kUnit = "FindDeviceUsb";

// Record numbers: "0x" and lower-case digits, zero as "0".
std::string recordHex(uint16_t value) {
    return value == 0 ? "0" : help::uShort2Str(value, true);
}

// This works for any front end that can be built from an interface and an address and has GetId
// and GetFirmwareRev; OskaInfo, TarvikInfo and QuelmInfo differ only in the type they pass.
template <class FrontEnd>
std::string cameraInfo(FindDeviceUsb& finder, const std::string& address) {
    uint16_t id = 0;
    uint16_t firmwareRev = 0;
    {
        FrontEnd io(CamModel::Interface_Usb, address);  // closed again before the record is made
        id = io.GetId();
        firmwareRev = io.GetFirmwareRev();
    }
    return finder.MkCamInfoStr(id, firmwareRev);
}

}  // namespace

// Both numbers go through recordHex, so 26 gives "0x1a" and 0 gives "0". The platform name is
// asked for with the flag false where the Ethernet record passes true, and interfaceStatus is
// always NA here.
std::string FindDeviceUsb::MkCamInfoStr(uint16_t id, uint16_t firmwareRev) try {
    return "id=" + recordHex(id) + ",firmwareRev=" + recordHex(firmwareRev) +
           ",model=" + help::RecordValue(CamModel::GetPlatformStr(id, false)) + "-" +
           help::RecordValue(CamModel::GetModelStr(id)) + ",interfaceStatus=NA";
} catch (const std::exception&) {
    // Any failure while forming the record leaves as a connection error.
    krvHelper::RethrowAsKorvelError(kUnit, __LINE__, Krv::ErrorType_Connect);
}

std::vector<std::vector<uint16_t>> FindDeviceUsb::GetKrvDevices() try {
    return linuxHelpers::GetDevicesLinux();
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(kUnit, __LINE__, Krv::ErrorType_Connect);
}

// The device number is ignored and the answer is always not open.
bool FindDeviceUsb::IsDeviceAlreadyOpen(uint16_t) {
    return false;
}

std::string FindDeviceUsb::OskaInfo(const std::string& address) try {
    return cameraInfo<OskaIo>(*this, address);
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(kUnit, __LINE__, Krv::ErrorType_Connect);
}

std::string FindDeviceUsb::TarvikInfo(const std::string& address) try {
    return cameraInfo<TarvikBasedIo>(*this, address);
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(kUnit, __LINE__, Krv::ErrorType_Connect);
}

std::string FindDeviceUsb::QuelmInfo(const std::string& address) try {
    return cameraInfo<QuelmIo>(*this, address);
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(kUnit, __LINE__, Krv::ErrorType_Connect);
}

std::string FindDeviceUsb::Find() {
    std::string answer;
    try {
        for (const std::vector<uint16_t>& device : GetKrvDevices()) {
            // Each entry is read as device number, vendor id and product id; shorter entries and
            // other vendors are skipped.
            if (device.size() < 3 || device[1] != KrvUsb::KorvelVendorId) continue;
            // The device number as text both forms the record's address and opens the camera's
            // front end.
            const std::string address = help::uShort2Str(device[0], false);
            const std::string usbCamera = "<d>address=" + address + ",interface=usb,deviceType=camera,";
            switch (device[2]) {
                case KrvUsb::ProductOska:
                    answer += usbCamera + OskaInfo(address) + "</d>";
                    break;
                case KrvUsb::ProductTarvik:
                    answer += usbCamera + TarvikInfo(address) + "</d>";
                    break;
                case KrvUsb::ProductQuelm:
                    answer += usbCamera + QuelmInfo(address) + "</d>";
                    break;
                // The filter wheel is not opened: its record carries fixed id and firmwareRev
                // values.
                case KrvUsb::ProductFilterWheel:
                    answer += "<d>address=" + address +
                              ",interface=usb,model=Filter "
                              "Wheel,deviceType=filterWheel,id=0xFFFF,firmwareRev=0xFFEE"
                              "</d>";
                    break;
                // Products of the vendor other than these four give no record.
                default:
                    break;
            }
        }
    } catch (const std::exception& e) {
        krvHelper::LogErrorMsg(kUnit, e.what(), __LINE__);
        throw;
    }
    // When no device is found the answer is an empty record, never an empty string.
    return answer.empty() ? "<d></d>" : answer;
}
