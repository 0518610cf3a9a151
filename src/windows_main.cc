// The command line arrives as UTF-16, whatever the code pages; the driver
// and the platform take it as UTF-8.
#include <string>
#include <vector>

#include "driver.h"
#include "windows_platform.h"
#include "windows_text.h"

int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  args.reserve(static_cast<std::size_t>(argc));
  for (int i = 0; i < argc; ++i)
    args.push_back(areastamp::utf8_from_wide(argv[i]));
  std::vector<char*> pointers;
  pointers.reserve(args.size() + 1);
  for (std::string& arg : args) pointers.push_back(arg.data());
  pointers.push_back(nullptr);
  areastamp::WindowsPlatform platform;
  return areastamp::run(argc, pointers.data(), platform);
}
