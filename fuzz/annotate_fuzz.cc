// libFuzzer target over the whole line path, in memory.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string_view>

#include "line_path_check.h"

// Sets the zone once, before any input runs, because check_line_path works out the dates it
// expects in UTC.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("TZ", "UTC0", 1);
  tzset();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string fault = areastamp::fuzz::check_line_path(
      std::string_view(reinterpret_cast<const char*>(data), size));
  if (!fault.empty()) {
    std::fprintf(stderr, "line path fault: %s\n", fault.c_str());
    // The abort makes libFuzzer treat the input as a crash and keep it; a plain return would let
    // the fault pass.
    std::abort();
  }
  return 0;
}
