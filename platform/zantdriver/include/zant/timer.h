// One-shot timers of the event loop. Callbacks run on the loop thread only, between messages,
// never inside a handler; arming and removing is safe from any thread.
#pragma once

using IE_TCF = void(void* userPointer);

// Arms a one-shot timer; returns its id (ids start at 2 and are never reused in a run; 0 is
// "no timer"). Timers with equal deadlines fire in the order they were armed.
int IEAddTimer(int millisecs, IE_TCF* fp, void* userPointer);
// Removes a timer that has not fired; unknown or fired ids are ignored.
void IERmTimer(int timerid);
