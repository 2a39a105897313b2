// Weak stand-ins for the program's entry functions, for test and benchmark binaries that use the
// command layer without the program: the framework's harness dispatches to these names, and the
// real ones (in the core once the program's units are there) take their place at link time.
// Include it in one source file of a binary that links the harness.
#pragma once

#include "zant/property.h"

extern "C" {
__attribute__((weak)) void ISGetProperties(const char*) {}
__attribute__((weak)) void ISNewSwitch(const char*, const char*, ISState*, char**, int) {}
__attribute__((weak)) void ISNewText(const char*, const char*, char**, char**, int) {}
__attribute__((weak)) void ISNewNumber(const char*, const char*, double*, char**, int) {}
__attribute__((weak)) void ISNewBLOB(const char*, const char*, int*, int*, char**, char**, char**, int) {}
__attribute__((weak)) void ISSnoopDevice(XMLEle*) {}
}
