/*
 * Runs the driver on the POSIX platform and returns its result.
 */
#include "driver.h"
#include "posix_platform.h"

int main(int argc, char** argv) {
  areastamp::PosixPlatform platform;
  return areastamp::run(argc, argv, platform);
}
