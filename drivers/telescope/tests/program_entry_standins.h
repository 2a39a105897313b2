// The framework's weak stand-ins for the program's entry functions (one place for every program).
#pragma once
#include "zant/entry_standins.h"
