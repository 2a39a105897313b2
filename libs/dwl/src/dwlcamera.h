// The camera module: identification of both camera generations at open, the camera data record
// and the first-generation sensor table.
#pragma once

#include <cstdint>

#include "libdwl.h"

// The record's device_data for a camera. Areas: upper-left x, y, lower-right x, y (exclusive).
struct dwl_camera_data_t {
    int32_t array_area[4];
    int32_t visible_area[4];
    double pixel_size_x;
    double pixel_size_y;
    int32_t image_area[4];
    long vbin;
    long hbin;
    long vflushbin;
    long hflushbin;
    long exposure;  // ms
    long frametype;
    long flushes;
    long bitdepth;
    long exttrigger;
    long exttrigger_polarity;
    long extexposure;
    long tdirate;
    long tdiflags;
    double tempslope;
    double tempintercept;
    long rows_to_grab;
    long image_rows;
    long rows_grabbed;
    long row_width;
    long batch_rows;
    long batch_index;
    long top_flush_rows;
    long bottom_flush_rows;
    long grab_rows;
    long top_flush;
    long bottom_rows;
    long bottom_flush;
    long left_width;
    long left_offset;
    long right_width;
    long right_offset;
    long frame_bytes_left;
    unsigned char* frame_write_pos;
    int background_flush;
    int video_mode;  // 0 off, 1 requested, 2 running
    int vertical_table;
    long capabilities;
    unsigned char* row_buffer;
    unsigned char* frame_buffer;
    long row_buffer_size;
    long frame_buffer_size;
    long max_transfer;
    // The frame sample held at the start of frame_buffer: 0, unless a frame whose rows are read
    // in stream order keeps only the samples from the next row's on.
    long frame_buffer_first;
    // Frames whose bottom rows share their slots with top rows read first: 1 while the bottom
    // rows' samples are kept compacted at the frame buffer's far end (those before frame sample
    // frame_bottom_stored), 2 once that had to stop for this frame, 0 otherwise.
    int frame_bottom_store;
    long frame_bottom_stored;
};

namespace dwl {
// The read-out state of an open camera or a cancelled read-out: nothing to grab.
void resetReadout(dwl_camera_data_t& cam);
}  // namespace dwl

extern "C" {
long dwl_camera_open(dwldev_t dev);
long dwl_camera_close(dwldev_t dev);
long dwl_camera_usb_open(dwldev_t dev);
// The camera operations (dwlcamops.cpp).
long dwl_camera_command(dwldev_t dev, long code, long argc, ...);
}
