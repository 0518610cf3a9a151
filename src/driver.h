// One run of the program: the command line in, the exit status out.
#ifndef AREASTAMP_DRIVER_H
#define AREASTAMP_DRIVER_H

#include "platform.h"

namespace areastamp {

// argv as main() receives it. Every message of the run goes to
// platform.report(); returns 0 after a complete run, 1 otherwise.
int run(int argc, char** argv, Platform& platform);

}  // namespace areastamp

#endif
