// The exported camera class: owns one camera object and hands every operation to it unchanged.
// Its enumerations carry the camera object's values; only their types differ.
#include "TYXCamera.h"

#include <utility>

#include "CCCDCamera.h"

namespace {

// Compile-time check that each enumerator listed below has the same 32-bit value in TYXCamera and
// in CCCDCamera. A mismatch stops the build, and the enumeration's type name becomes the error
// text. The check covers only the names listed, so an enumerator added to either class needs its
// own line here.
#define SAME_VALUE(Type, Name) \
    static_assert(static_cast<std::int32_t>(TYXCamera::Name) == static_cast<std::int32_t>(CCCDCamera::Name), #Type)
// CameraState values must agree because get_CameraState copies the camera object's state into the
// caller's type by number alone.
SAME_VALUE(CameraState, CameraStateIdle);
SAME_VALUE(CameraState, CameraStateWaiting);
SAME_VALUE(CameraState, CameraStateExposing);
SAME_VALUE(CameraState, CameraStateReading);
SAME_VALUE(CameraState, CameraStateDownload);
SAME_VALUE(CameraState, CameraStateError);
// GuideDirections values must agree because PulseGuide hands the caller's direction to the camera
// object by number.
SAME_VALUE(GuideDirections, GuideNorth);
SAME_VALUE(GuideDirections, GuideSouth);
SAME_VALUE(GuideDirections, GuideEast);
SAME_VALUE(GuideDirections, GuideWest);
SAME_VALUE(ReadoutSpeed, ReadoutNormal);
SAME_VALUE(ReadoutSpeed, ReadoutOptimized);
SAME_VALUE(CameraGain, CameraGainHigh);
SAME_VALUE(CameraGain, CameraGainLow);
SAME_VALUE(CameraGain, CameraGainAuto);
// Trigger mode and polarity values must agree because EnableTriggerMode converts both arguments by
// number.
SAME_VALUE(TriggerModeEnum, TriggerCancel);
SAME_VALUE(TriggerModeEnum, TriggerRearm);
SAME_VALUE(TriggerModeEnum, TriggerEnd);
SAME_VALUE(TriggerModeEnum, TriggerMode4);
SAME_VALUE(TriggerModeEnum, TriggerMode6);
SAME_VALUE(TriggerPolarityEnum, TriggerPolarity0);
SAME_VALUE(TriggerPolarityEnum, TriggerPolarity1);
#undef SAME_VALUE

// An enumeration value handed to the camera object as its own type.
template <class To, class From>
To as(From value) {
    // Both enumerations must be exactly 32 bits wide, so the trip through std::int32_t neither
    // truncates nor widens. A one-byte enumeration on either side fails to compile here rather
    // than converting silently.
    static_assert(sizeof(From) == sizeof(std::int32_t) && sizeof(To) == sizeof(std::int32_t));
    // The numeric value is kept, and only the type changes. For example, if
    // TYXCamera::CameraGainLow were 1, the camera object would receive its own enumerator numbered
    // 1. For the names checked above, that is the same enumerator.
    return static_cast<To>(static_cast<std::int32_t>(value));
}

// An enumeration the camera object writes in its own type; the caller's is written on success
// only, as the camera object writes its outputs.
template <class Theirs, class Mine, class Call>
TYXCamera::Result out(Mine* mine, Call call) {
    // Value-initialized, so the camera object's call starts from a zero value of its own type.
    Theirs value{};
    // The call gets a reference to this temporary. Each lambda below passes it to the camera
    // object as a reference or, where the camera object takes a pointer, by its address.
    const TYXCamera::Result r = call(value);
    // The caller's variable is written only when the camera object returns 0. On any other result
    // it keeps whatever it held before the call.
    if (r == 0) *mine = as<Mine>(value);
    return r;
}

}  // namespace

// The camera object is created here, once per instance, and is released with this object; every
// method below calls it through camera_ and returns its result code unchanged.
TYXCamera::TYXCamera() : camera_(std::make_unique<CCCDCamera>()) {}

// Defined in this file, where CCCDCamera's full definition is included, so the unique_ptr can
// delete the camera object as a complete type.
TYXCamera::~TYXCamera() = default;

// Like most methods below, this forwards its arguments and the result as they are, so return codes
// and output rules are the camera object's.
TYXCamera::Result TYXCamera::get_Connected(bool* connected) {
    return camera_->get_Connected(connected);
}

TYXCamera::Result TYXCamera::put_Connected(bool connect) {
    return camera_->put_Connected(connect);
}

TYXCamera::Result TYXCamera::get_LastError(std::string& text) {
    return camera_->get_LastError(text);
}

TYXCamera::Result TYXCamera::put_UseStructuredExceptions(bool on) {
    return camera_->put_UseStructuredExceptions(on);
}

TYXCamera::Result TYXCamera::get_IsMainCamera(bool* main) {
    return camera_->get_IsMainCamera(main);
}

TYXCamera::Result TYXCamera::put_IsMainCamera(bool main) {
    return camera_->put_IsMainCamera(main);
}

TYXCamera::Result TYXCamera::get_SelectCamera(std::string& serial) {
    return camera_->get_SelectCamera(serial);
}

TYXCamera::Result TYXCamera::put_SelectCamera(const std::string& serial) {
    return camera_->put_SelectCamera(serial);
}

// The two string arrays and the count go through untouched; how many entries the arrays must hold
// and how count is read and written are up to the camera object.
TYXCamera::Result TYXCamera::get_AvailableCameras(std::string* serials, std::string* descriptions, int& count) {
    return camera_->get_AvailableCameras(serials, descriptions, count);
}

// The camera object takes the count by reference, so the pointer is dereferenced here and the
// camera writes straight into the caller's short.
TYXCamera::Result TYXCamera::get_TYXDeviceCount(short* count) {
    return camera_->get_TYXDeviceCount(*count);
}

TYXCamera::Result TYXCamera::get_TYXSelectedDevice(std::string& serial) {
    return camera_->get_TYXSelectedDevice(serial);
}

TYXCamera::Result TYXCamera::put_TYXSelectedDevice(const std::string& serial) {
    return camera_->put_TYXSelectedDevice(serial);
}

// As with the device count, the caller's int is passed by reference through the dereferenced
// pointer, while the serials array goes through as given.
TYXCamera::Result TYXCamera::get_TYXSerialNumbers(std::string* serials, int* count) {
    return camera_->get_TYXSerialNumbers(serials, *count);
}

TYXCamera::Result TYXCamera::put_TYXOpen(bool open) {
    return camera_->put_TYXOpen(open);
}

// The buffer, its size and the received counter are forwarded; the camera object fills at most
// what it is told the buffer holds.
TYXCamera::Result TYXCamera::TYXRead(std::uint8_t* buffer, int count, int* received) {
    return camera_->TYXRead(buffer, count, received);
}

TYXCamera::Result TYXCamera::TYXWrite(const std::uint8_t* bytes, int count, int* written) {
    return camera_->TYXWrite(bytes, count, written);
}

TYXCamera::Result TYXCamera::get_TYXReadDataAvailable(int* count) {
    return camera_->get_TYXReadDataAvailable(count);
}

TYXCamera::Result TYXCamera::get_TYXWriteDataPending(int* count) {
    return camera_->get_TYXWriteDataPending(count);
}

TYXCamera::Result TYXCamera::put_TYXReadTimeout(int ms) {
    return camera_->put_TYXReadTimeout(ms);
}

TYXCamera::Result TYXCamera::put_TYXWriteTimeout(int ms) {
    return camera_->put_TYXWriteTimeout(ms);
}

TYXCamera::Result TYXCamera::get_Description(std::string& text) {
    return camera_->get_Description(text);
}

TYXCamera::Result TYXCamera::get_Name(std::string& name) {
    return camera_->get_Name(name);
}

TYXCamera::Result TYXCamera::get_DriverInfo(std::string& text) {
    return camera_->get_DriverInfo(text);
}

TYXCamera::Result TYXCamera::get_ModelNumber(std::string& model) {
    return camera_->get_ModelNumber(model);
}

TYXCamera::Result TYXCamera::get_SerialNumber(std::string& serial) {
    return camera_->get_SerialNumber(serial);
}

TYXCamera::Result TYXCamera::get_HasFilterWheel(bool* has) {
    return camera_->get_HasFilterWheel(has);
}

TYXCamera::Result TYXCamera::get_PowerOfTwoBinning(bool* powerOfTwo) {
    return camera_->get_PowerOfTwoBinning(powerOfTwo);
}

TYXCamera::Result TYXCamera::get_HasShutter(bool* has) {
    return camera_->get_HasShutter(has);
}

TYXCamera::Result TYXCamera::get_CanAbortExposure(bool* can) {
    return camera_->get_CanAbortExposure(can);
}

TYXCamera::Result TYXCamera::get_CanAsymmetricBin(bool* can) {
    return camera_->get_CanAsymmetricBin(can);
}

TYXCamera::Result TYXCamera::get_CanGetCoolerPower(bool* can) {
    return camera_->get_CanGetCoolerPower(can);
}

TYXCamera::Result TYXCamera::get_CanPulseGuide(bool* can) {
    return camera_->get_CanPulseGuide(can);
}

TYXCamera::Result TYXCamera::get_CanSetCCDTemperature(bool* can) {
    return camera_->get_CanSetCCDTemperature(can);
}

TYXCamera::Result TYXCamera::get_CanStopExposure(bool* can) {
    return camera_->get_CanStopExposure(can);
}

TYXCamera::Result TYXCamera::get_CanSetGain(bool* can) {
    return camera_->get_CanSetGain(can);
}

TYXCamera::Result TYXCamera::get_CameraXSize(long* size) {
    return camera_->get_CameraXSize(size);
}

TYXCamera::Result TYXCamera::get_CameraYSize(long* size) {
    return camera_->get_CameraYSize(size);
}

TYXCamera::Result TYXCamera::get_MaxADU(long* adu) {
    return camera_->get_MaxADU(adu);
}

TYXCamera::Result TYXCamera::get_MaxBinX(short* bin) {
    return camera_->get_MaxBinX(bin);
}

TYXCamera::Result TYXCamera::get_MaxBinY(short* bin) {
    return camera_->get_MaxBinY(bin);
}

TYXCamera::Result TYXCamera::get_PixelSizeX(double* microns) {
    return camera_->get_PixelSizeX(microns);
}

TYXCamera::Result TYXCamera::get_PixelSizeY(double* microns) {
    return camera_->get_PixelSizeY(microns);
}

TYXCamera::Result TYXCamera::get_ElectronsPerADU(double* electrons) {
    return camera_->get_ElectronsPerADU(electrons);
}

TYXCamera::Result TYXCamera::get_FullWellCapacity(double* electrons) {
    return camera_->get_FullWellCapacity(electrons);
}

TYXCamera::Result TYXCamera::get_MinExposureTime(double* seconds) {
    return camera_->get_MinExposureTime(seconds);
}

TYXCamera::Result TYXCamera::get_MaxExposureTime(double* seconds) {
    return camera_->get_MaxExposureTime(seconds);
}

TYXCamera::Result TYXCamera::get_BinX(short* bin) {
    return camera_->get_BinX(bin);
}

TYXCamera::Result TYXCamera::put_BinX(short bin) {
    return camera_->put_BinX(bin);
}

TYXCamera::Result TYXCamera::get_BinY(short* bin) {
    return camera_->get_BinY(bin);
}

TYXCamera::Result TYXCamera::put_BinY(short bin) {
    return camera_->put_BinY(bin);
}

TYXCamera::Result TYXCamera::get_NumX(long* pixels) {
    return camera_->get_NumX(pixels);
}

TYXCamera::Result TYXCamera::put_NumX(long pixels) {
    return camera_->put_NumX(pixels);
}

TYXCamera::Result TYXCamera::get_NumY(long* pixels) {
    return camera_->get_NumY(pixels);
}

TYXCamera::Result TYXCamera::put_NumY(long pixels) {
    return camera_->put_NumY(pixels);
}

TYXCamera::Result TYXCamera::get_StartX(long* pixel) {
    return camera_->get_StartX(pixel);
}

TYXCamera::Result TYXCamera::put_StartX(long pixel) {
    return camera_->put_StartX(pixel);
}

TYXCamera::Result TYXCamera::get_StartY(long* pixel) {
    return camera_->get_StartY(pixel);
}

TYXCamera::Result TYXCamera::put_StartY(long pixel) {
    return camera_->put_StartY(pixel);
}

// Exposure control goes straight through; seconds and the light/dark flag are checked, if at all,
// by the camera object.
TYXCamera::Result TYXCamera::StartExposure(double seconds, bool light) {
    return camera_->StartExposure(seconds, light);
}

TYXCamera::Result TYXCamera::StopExposure() {
    return camera_->StopExposure();
}

TYXCamera::Result TYXCamera::AbortExposure() {
    return camera_->AbortExposure();
}

// The camera object writes a CCCDCamera::CameraState through a pointer, so the lambda passes the
// temporary's address. The value reaches the caller converted only when the result is 0.
TYXCamera::Result TYXCamera::get_CameraState(CameraState* state) {
    return out<CCCDCamera::CameraState>(state, [&](auto& v) { return camera_->get_CameraState(&v); });
}

TYXCamera::Result TYXCamera::get_ImageReady(bool* ready) {
    return camera_->get_ImageReady(ready);
}

// All three sizes are references written by the camera object; the caller can use them to size the
// buffer for get_ImageArray.
TYXCamera::Result TYXCamera::get_ImageArraySize(int& x, int& y, int& elementSize) {
    return camera_->get_ImageArraySize(x, y, elementSize);
}

// The pointer type picks the camera object's matching overload: unsigned short here, double in the
// next method.
TYXCamera::Result TYXCamera::get_ImageArray(unsigned short* image) {
    return camera_->get_ImageArray(image);
}

TYXCamera::Result TYXCamera::get_ImageArray(double* image) {
    return camera_->get_ImageArray(image);
}

TYXCamera::Result TYXCamera::get_LastExposureDuration(double* seconds) {
    return camera_->get_LastExposureDuration(seconds);
}

TYXCamera::Result TYXCamera::get_LastExposureStartTime(std::string& text) {
    return camera_->get_LastExposureStartTime(text);
}

TYXCamera::Result TYXCamera::get_LastOverscanMean(unsigned short* mean) {
    return camera_->get_LastOverscanMean(mean);
}

TYXCamera::Result TYXCamera::put_HostTimedExposure(bool on) {
    return camera_->put_HostTimedExposure(on);
}

TYXCamera::Result TYXCamera::Flush() {
    return camera_->Flush();
}

// The image buffer is filled by the camera object; its required size is not checked here.
TYXCamera::Result TYXCamera::HSRImage(double seconds, unsigned short* image) {
    return camera_->HSRImage(seconds, image);
}

TYXCamera::Result TYXCamera::put_HSRMode(bool on) {
    return camera_->put_HSRMode(on);
}

TYXCamera::Result TYXCamera::get_CCDTemperature(double* celsius) {
    return camera_->get_CCDTemperature(celsius);
}

TYXCamera::Result TYXCamera::get_CoolerPower(double* percent) {
    return camera_->get_CoolerPower(percent);
}

TYXCamera::Result TYXCamera::get_HeatSinkTemperature(double* celsius) {
    return camera_->get_HeatSinkTemperature(celsius);
}

TYXCamera::Result TYXCamera::get_SetCCDTemperature(double* celsius) {
    return camera_->get_SetCCDTemperature(celsius);
}

TYXCamera::Result TYXCamera::put_SetCCDTemperature(double celsius) {
    return camera_->put_SetCCDTemperature(celsius);
}

TYXCamera::Result TYXCamera::get_CoolerOn(bool* on) {
    return camera_->get_CoolerOn(on);
}

TYXCamera::Result TYXCamera::put_CoolerOn(bool on) {
    return camera_->put_CoolerOn(on);
}

TYXCamera::Result TYXCamera::get_PCBTemperature(double* celsius) {
    return camera_->get_PCBTemperature(celsius);
}

// Only the direction needs converting; the duration in milliseconds passes as a plain long.
TYXCamera::Result TYXCamera::PulseGuide(GuideDirections direction, long milliseconds) {
    return camera_->PulseGuide(as<CCCDCamera::GuideDirections>(direction), milliseconds);
}

TYXCamera::Result TYXCamera::get_IsPulseGuiding(bool* guiding) {
    return camera_->get_IsPulseGuiding(guiding);
}

TYXCamera::Result TYXCamera::get_SoundEnabled(bool& on) {
    return camera_->get_SoundEnabled(on);
}

TYXCamera::Result TYXCamera::put_SoundEnabled(bool on) {
    return camera_->put_SoundEnabled(on);
}

TYXCamera::Result TYXCamera::get_LEDEnabled(bool& on) {
    return camera_->get_LEDEnabled(on);
}

TYXCamera::Result TYXCamera::put_LEDEnabled(bool on) {
    return camera_->put_LEDEnabled(on);
}

// Here the camera object takes the temporary by reference. The caller's mode changes only on a
// zero result, and as() requires both FanMode types to be 32 bits wide.
TYXCamera::Result TYXCamera::get_FanMode(FanMode& mode) {
    return out<CCCDCamera::FanMode>(&mode, [&](auto& v) { return camera_->get_FanMode(v); });
}

// The caller's FanMode is converted by number into the camera object's FanMode before the call.
TYXCamera::Result TYXCamera::put_FanMode(FanMode mode) {
    return camera_->put_FanMode(as<CCCDCamera::FanMode>(mode));
}

// Read through the same temporary-and-copy path as FanMode. Its values are covered by the
// ReadoutSpeed checks above.
TYXCamera::Result TYXCamera::get_ReadoutSpeed(ReadoutSpeed& speed) {
    return out<CCCDCamera::ReadoutSpeed>(&speed, [&](auto& v) { return camera_->get_ReadoutSpeed(v); });
}

// Converted by number; ReadoutNormal and ReadoutOptimized are checked to match at compile time.
TYXCamera::Result TYXCamera::put_ReadoutSpeed(ReadoutSpeed speed) {
    return camera_->put_ReadoutSpeed(as<CCCDCamera::ReadoutSpeed>(speed));
}

// Flush cycles are read through a temporary of the camera object's type and copied only on
// success.
TYXCamera::Result TYXCamera::get_FlushCycles(FlushCycles& cycles) {
    return out<CCCDCamera::FlushCycles>(&cycles, [&](auto& v) { return camera_->get_FlushCycles(v); });
}

TYXCamera::Result TYXCamera::put_FlushCycles(FlushCycles cycles) {
    return camera_->put_FlushCycles(as<CCCDCamera::FlushCycles>(cycles));
}

TYXCamera::Result TYXCamera::get_ShutterMode(ShutterMode& mode) {
    return out<CCCDCamera::ShutterMode>(&mode, [&](auto& v) { return camera_->get_ShutterMode(v); });
}

TYXCamera::Result TYXCamera::put_ShutterMode(ShutterMode mode) {
    return camera_->put_ShutterMode(as<CCCDCamera::ShutterMode>(mode));
}

// The gain pointer is handed to out() as the caller's destination. CameraGainHigh, Low and Auto
// are checked to match above.
TYXCamera::Result TYXCamera::get_CameraGain(CameraGain* gain) {
    return out<CCCDCamera::CameraGain>(gain, [&](auto& v) { return camera_->get_CameraGain(v); });
}

TYXCamera::Result TYXCamera::put_CameraGain(CameraGain gain) {
    return camera_->put_CameraGain(as<CCCDCamera::CameraGain>(gain));
}

// Anti-blooming, shutter priority and pre-exposure flush below follow the same pattern: read
// through a temporary and copied on success, or written after converting by number.
TYXCamera::Result TYXCamera::get_AntiBlooming(AntiBloom* level) {
    return out<CCCDCamera::AntiBloom>(level, [&](auto& v) { return camera_->get_AntiBlooming(v); });
}

TYXCamera::Result TYXCamera::put_AntiBlooming(AntiBloom level) {
    return camera_->put_AntiBlooming(as<CCCDCamera::AntiBloom>(level));
}

TYXCamera::Result TYXCamera::get_ShutterPriority(ShutterPriority* priority) {
    return out<CCCDCamera::ShutterPriority>(priority, [&](auto& v) { return camera_->get_ShutterPriority(v); });
}

TYXCamera::Result TYXCamera::put_ShutterPriority(ShutterPriority priority) {
    return camera_->put_ShutterPriority(as<CCCDCamera::ShutterPriority>(priority));
}

TYXCamera::Result TYXCamera::get_PreExposureFlush(PreExposureFlush* flush) {
    return out<CCCDCamera::PreExposureFlush>(flush, [&](auto& v) { return camera_->get_PreExposureFlush(v); });
}

TYXCamera::Result TYXCamera::put_PreExposureFlush(PreExposureFlush flush) {
    return camera_->put_PreExposureFlush(as<CCCDCamera::PreExposureFlush>(flush));
}

TYXCamera::Result TYXCamera::get_ManualShutterMode(bool* on) {
    return camera_->get_ManualShutterMode(on);
}

TYXCamera::Result TYXCamera::put_ManualShutterMode(bool on) {
    return camera_->put_ManualShutterMode(on);
}

TYXCamera::Result TYXCamera::put_ManualShutterOpen(bool open) {
    return camera_->put_ManualShutterOpen(open);
}

TYXCamera::Result TYXCamera::get_EnableShutterStatusOutput(bool* on) {
    return camera_->get_EnableShutterStatusOutput(on);
}

TYXCamera::Result TYXCamera::put_EnableShutterStatusOutput(bool on) {
    return camera_->put_EnableShutterStatusOutput(on);
}

// The camera object takes a pointer, hence the address of the temporary; the state is copied to
// the caller only on a zero result.
TYXCamera::Result TYXCamera::get_ShutterState(ShutterStateEnum* state) {
    return out<CCCDCamera::ShutterStateEnum>(state, [&](auto& v) { return camera_->get_ShutterState(&v); });
}

// Mode and polarity are each converted by number into the camera object's types; both sets of
// enumerators are checked above.
TYXCamera::Result TYXCamera::EnableTriggerMode(TriggerModeEnum mode, TriggerPolarityEnum polarity) {
    return camera_->EnableTriggerMode(as<CCCDCamera::TriggerModeEnum>(mode), as<CCCDCamera::TriggerPolarityEnum>(polarity));
}

TYXCamera::Result TYXCamera::TerminatePendingTrigger() {
    return camera_->TerminatePendingTrigger();
}

TYXCamera::Result TYXCamera::CancelTriggerMode() {
    return camera_->CancelTriggerMode();
}

TYXCamera::Result TYXCamera::get_MaskPixels(bool* on) {
    return camera_->get_MaskPixels(on);
}

TYXCamera::Result TYXCamera::put_MaskPixels(bool on) {
    return camera_->put_MaskPixels(on);
}

TYXCamera::Result TYXCamera::get_PixelMask(std::vector<Pixel>* pixels) {
    return camera_->get_PixelMask(pixels);
}

// Taken by value and moved on, so a caller that passes an rvalue hands its vector through without
// a copy here.
TYXCamera::Result TYXCamera::put_PixelMask(std::vector<Pixel> pixels) {
    return camera_->put_PixelMask(std::move(pixels));
}

TYXCamera::Result TYXCamera::get_FilterCount(int& count) {
    return camera_->get_FilterCount(count);
}

TYXCamera::Result TYXCamera::get_Names(std::string* names) {
    return camera_->get_Names(names);
}

TYXCamera::Result TYXCamera::put_Names(const std::string* names) {
    return camera_->put_Names(names);
}

TYXCamera::Result TYXCamera::get_Position(short* position) {
    return camera_->get_Position(position);
}

TYXCamera::Result TYXCamera::put_Position(short position) {
    return camera_->put_Position(position);
}

// The offsets array is forwarded as given; how many entries it must hold is up to the camera
// object, for example one per filter position.
TYXCamera::Result TYXCamera::get_FocusOffset(long* offsets) {
    return camera_->get_FocusOffset(offsets);
}

TYXCamera::Result TYXCamera::put_FocusOffset(const long* offsets) {
    return camera_->put_FocusOffset(offsets);
}

TYXCamera::Result TYXCamera::get_FilterWheelConnected(bool* connected) {
    return camera_->get_FilterWheelConnected(connected);
}

TYXCamera::Result TYXCamera::put_FilterWheelConnected(bool connect) {
    return camera_->put_FilterWheelConnected(connect);
}

TYXCamera::Result TYXCamera::get_HasFilterWheelTrim(bool* has) {
    return camera_->get_HasFilterWheelTrim(has);
}

TYXCamera::Result TYXCamera::get_FilterPositionTrim(std::vector<short>* trims) {
    return camera_->get_FilterPositionTrim(trims);
}

// The trim vector is moved into the camera object's call, as with the pixel mask.
TYXCamera::Result TYXCamera::put_FilterPositionTrim(std::vector<short> trims) {
    return camera_->put_FilterPositionTrim(std::move(trims));
}

TYXCamera::Result TYXCamera::get_FilterWheelNames(std::vector<std::string>* names) {
    return camera_->get_FilterWheelNames(names);
}

TYXCamera::Result TYXCamera::get_SelectedFilterWheel(std::string* name) {
    return camera_->get_SelectedFilterWheel(name);
}

// The name is taken by value and moved, so this wrapper makes no extra copy of it.
TYXCamera::Result TYXCamera::put_SelectedFilterWheel(std::string name) {
    return camera_->put_SelectedFilterWheel(std::move(name));
}

// Creating and deleting filter wheels both pass the name on by move; whether a duplicate or
// unknown name is accepted is decided by the camera object.
TYXCamera::Result TYXCamera::NewFilterWheel(std::string name) {
    return camera_->NewFilterWheel(std::move(name));
}

TYXCamera::Result TYXCamera::DeleteFilterWheel(std::string name) {
    return camera_->DeleteFilterWheel(std::move(name));
}
