// One run of the program: the command line in, the exit status out.
#ifndef AREASTAMP_DRIVER_H
#define AREASTAMP_DRIVER_H

#include "platform.h"

namespace areastamp {

// argv as main() receives it. Every message of the run goes to
// platform.report(); returns 0 after a complete run, 1 otherwise.
int run(int argc, char** argv, Platform& platform);

// Whether writing the output could harm the list, which is then refused:
// the same file by its identity, or the same name in the same folder (in
// any case, where the folder finds names whatever their case). A terminal
// or /dev/null named twice harms nothing.
bool may_be_the_list(const OutputFacts& out);

}  // namespace areastamp

#endif
