// The library's debug log: one message function writing to standard error or the system log,
// switched by DWLSetDebugLevel.
#pragma once

extern "C" {
// Levels: 1 progress, 2 warnings and operation errors, 4 identification/connection failures.
void debug(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
// host non-null selects the system log, null standard error; level 0 silences both.
long setdebuglevel(void* host, long level);
int sysloglevel(int level);
int debugopen(int flag);
int debugclose(void);
}

namespace dwl {
// Bits of the system-log mask that a set level lets through.
int syslogMaskFor(long level);
// Whether a message of `level` can reach the log at all: callers that build a costly text check
// first.
bool debugWanted(int level);
// The text of a negated error number, as the messages show it.
const char* errorText(long negatedError);
}  // namespace dwl
