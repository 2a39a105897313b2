// Camera operations: the camera module's command dispatcher and the settings, temperature, port,
// shutter, mode, fan, vertical-table and EEPROM commands of both camera generations.
#pragma once

#include <cstddef>

#include "dwlcamera.h"
#include "dwldevice.h"

extern "C" {
long dwl_camera_usb_get_array_area(dwldev_t dev, long* ulx, long* uly, long* lrx, long* lry);
long dwl_camera_usb_get_visible_area(dwldev_t dev, long* ulx, long* uly, long* lrx, long* lry);
long dwl_camera_usb_set_exposure_time(dwldev_t dev, long ms);
long dwl_camera_usb_set_image_area(dwldev_t dev, long ulx, long uly, long lrx, long lry);
long dwl_camera_usb_set_hbin(dwldev_t dev, long bin);
long dwl_camera_usb_set_vbin(dwldev_t dev, long bin);
long dwl_camera_usb_set_temperature(dwldev_t dev, double temperature);
long dwl_camera_usb_get_temperature(dwldev_t dev, double* temperature);
long dwl_camera_usb_read_temperature(dwldev_t dev, long channel, double* temperature);
long dwl_camera_usb_set_bit_depth(dwldev_t dev, long depth);
long dwl_camera_usb_read_ioport(dwldev_t dev, long* value);
long dwl_camera_usb_write_ioport(dwldev_t dev, long value);
long dwl_camera_usb_configure_ioport(dwldev_t dev, long mask);
long dwl_camera_usb_control_shutter(dwldev_t dev, long setting);
long dwl_camera_usb_control_bgflush(dwldev_t dev, long on);
long dwl_camera_usb_get_cooler_power(dwldev_t dev, double* power);
long dwl_camera_usb_set_camera_mode(dwldev_t dev, long mode);
long dwl_camera_usb_get_camera_mode_string(dwldev_t dev, long mode, char* text, size_t length);
long dwl_camera_usb_get_camera_mode(dwldev_t dev, long* mode);
long dwl_camera_usb_set_tdi(dwldev_t dev, long rate, long flags);
long dwl_camera_usb_get_camera_status(dwldev_t dev, long* status);
long dwl_camera_usb_set_fan_speed(dwldev_t dev, long speed);
long dwl_camera_usb_set_vertical_table_entry(dwldev_t dev, long index, long height, long bin, long mode);
long dwl_camera_usb_get_vertical_table_entry(dwldev_t dev, long index, long* height, long* bin, long* mode);
long dwl_camera_usb_enable_vertical_table(dwldev_t dev, long width, long offset);
long dwl_camera_usb_read_eeprom(dwldev_t dev, long location, long address, long length, void* buffer);
long dwl_camera_usb_write_eeprom(dwldev_t dev, long location, long address, long length, const void* buffer);
}

namespace dwl {

enum class Generation { None, First, Second };

// The record and camera data of an open camera, and its generation by product id.
struct Camera {
    dwl_device_record* record = nullptr;
    dwl_camera_data_t* data = nullptr;
    Generation generation = Generation::None;
};
// False (the caller returns -EINVAL) when the handle holds no camera data.
[[nodiscard]] bool cameraOf(dwldev_t dev, Camera& out);
// Logs that an operation reached a record that is no camera of either generation.
void noCamera();
// First-generation commands: a word with two 16-bit values (6 bytes), and the exposure time.
[[nodiscard]] long sendWords(dwldev_t dev, const Camera& c, uint16_t word, long a, long b);
[[nodiscard]] long sendTime(dwldev_t dev, const Camera& c, long ms);

}  // namespace dwl
