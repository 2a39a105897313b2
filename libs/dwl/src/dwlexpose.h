// Camera exposure and read-out: starting, watching, ending and cancelling an exposure, flushing,
// the row read-out of both generations and video mode.
#pragma once

#include <cstddef>

#include "libdwl.h"

extern "C" {
long dwl_camera_usb_cancel_exposure(dwldev_t dev);
long dwl_camera_usb_get_exposure_status(dwldev_t dev, long* timeleft);
long dwl_camera_usb_grab_row(dwldev_t dev, void* row, size_t width);
long dwl_camera_usb_expose_frame(dwldev_t dev);
long dwl_camera_usb_flush_rows(dwldev_t dev, long rows, long repeat);
long dwl_camera_usb_start_video_mode(dwldev_t dev);
long dwl_camera_usb_stop_video_mode(dwldev_t dev);
long dwl_camera_usb_grab_video_frame(dwldev_t dev, void* frame, size_t size);
long dwl_camera_usb_end_exposure(dwldev_t dev);
long dwl_camera_usb_trigger_exposure(dwldev_t dev);
}

namespace dwl {
// DWLGetReadoutDimensions: the image area and binnings; null pointers are skipped.
long readoutDimensions(dwldev_t dev, long* width, long* hoffset, long* hbin, long* height, long* voffset,
                       long* vbin);

// Tests: whether frames whose rows are read in stream order may keep only the samples still
// needed (the default), or must keep the whole frame as every other layout does.
void allowFrameWindowForTests(bool allowed);
}  // namespace dwl
