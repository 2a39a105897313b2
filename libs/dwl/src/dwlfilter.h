// The filter-wheel and focuser module. Not served yet: the open refuses every device and the
// commands answer -EINVAL.
#pragma once

#include "libdwl.h"

extern "C" {
long dwl_filter_focuser_open(dwldev_t dev);
long dwl_filter_focuser_close(dwldev_t dev);
long dwl_filter_command(dwldev_t dev, long code, long argc, ...);
long dwl_focuser_command(dwldev_t dev, long code, long argc, ...);
}
