// zant_client's main.
#include "client.h"

// Passes every argument to run unchanged and returns its result as the process exit status.
int main(int argc, char** argv) {
    return zant::client::run(argc, argv);
}
