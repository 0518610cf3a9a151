// Replays the fuzz corpus, and every input the fuzzer once found, through
// the same checks in the ordinary test build.
#include <dirent.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "line_path_check.h"

namespace areastamp::fuzz {
namespace {

TEST(FuzzCorpus, EveryInputKeepsItsLines) {
  setenv("TZ", "UTC0", 1);
  tzset();
  std::vector<std::string> names;
  DIR* dir = opendir(AREASTAMP_CORPUS);
  ASSERT_NE(dir, nullptr);
  while (const dirent* e = readdir(dir))
    if (e->d_name[0] != '.') names.push_back(e->d_name);
  closedir(dir);
  ASSERT_FALSE(names.empty());
  for (const std::string& name : names) {
    std::ifstream f(std::string(AREASTAMP_CORPUS) + "/" + name,
                    std::ios::binary);
    std::ostringstream data;
    data << f.rdbuf();
    EXPECT_EQ(check_line_path(data.str()), "") << name;
  }
}

}  // namespace
}  // namespace areastamp::fuzz
