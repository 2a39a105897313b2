// The focuser library's debug hook; diagnostics are kept in the code but never printed.
#include "KFSDbgPrint.h"

void KFSDbgPrint(const char*, const char*, ...) {}
