// The driver program's main loop: reads client messages on standard input, calls the program's
// entry functions one message at a time and runs due timers between messages.
#pragma once

namespace zant {

// The body of every driver program's main: sets `me`, runs until standard input ends or
// standard output breaks, then returns 0 so static destructors run.
int runDriver(int argc, char** argv);

}  // namespace zant
