#include "app/interrupt.h"
#include "app/startup.h"

int main(int argc, char** argv) {
    // A run ended by a signal leaves no temporary log behind. Only
    // the program does this; the tests run corvane_run in their own process.
    interrupt_install();
    return corvane_run(argc, argv);
}
