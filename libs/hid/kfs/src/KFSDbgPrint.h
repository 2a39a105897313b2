// The focuser library's debug hook: every diagnostic line goes here, and it prints nothing.
#pragma once

void KFSDbgPrint(const char* function, const char* format, ...) __attribute__((format(printf, 2, 3)));
