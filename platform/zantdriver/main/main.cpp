// Every driver program's main: the framework's loop calls the program's entry functions.
#include "zant/loop.h"

int main(int argc, char** argv) {
    return zant::runDriver(argc, argv);
}
