// The filter-wheel and focuser module: identification at open, the command dispatchers of both
// device types, stepper moves, homing, slot moves by the built-in step tables or by the device's
// own slot logic, filter names and focuser temperatures.
#pragma once

#include "libdwl.h"

// The record's device_data for a filter wheel or focuser.
struct dwl_filter_data_t {
    long tableindex;  // row of wheeldata for a known wheel; -1 when none
    long stepspersec;
    long currentslot;  // -1 while unknown (not homed)
    long numslots;
    long numtempsensors;
    long extent;  // focuser travel in steps
    long hwtype;
    long activewheel;  // low byte the wheel; bit 0x100 when the wheels are addressed one by one
    long numwheels;
    long wheelslots[2];
    unsigned char* nametable;  // 1024 bytes read from a generic wheel, or null
};

// A wheel of the built-in table: slot count, steps from the home sensor back to slot 0, and the
// steps from each slot to the next.
struct dwl_wheeldata_t {
    long slots;
    long n_offset;
    long steps[32];
};

constexpr long DWL_BLOCK = 1;

extern "C" {
long dwl_filter_focuser_open(dwldev_t dev);
long dwl_filter_focuser_close(dwldev_t dev);
long dwl_filter_command(dwldev_t dev, long code, long argc, ...);
long dwl_focuser_command(dwldev_t dev, long code, long argc, ...);
long dwl_stepmotor(dwldev_t dev, long steps, long flags);
long dwl_read_filter_position(dwldev_t dev, long* slot);
long dwl_read_stepper_position(dwldev_t dev, long* position);
long dwl_read_steps_remaining(dwldev_t dev, long* steps);
long dwl_home_device(dwldev_t dev, long block);
long dwl_read_device_status(dwldev_t dev, long* status);
long dwl_filter_focuser_probe(dwldev_t dev);
}
