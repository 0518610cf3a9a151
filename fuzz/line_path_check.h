// Runs a whole list through the program in memory and checks that no line
// was lost or mangled. Shared by the fuzz target and the corpus replay test.
#ifndef AREASTAMP_LINE_PATH_CHECK_H
#define AREASTAMP_LINE_PATH_CHECK_H

#include <string>
#include <string_view>

namespace areastamp::fuzz {

// Empty when every property holds, else what went wrong. Expects TZ=UTC0.
std::string check_line_path(std::string_view list);

}  // namespace areastamp::fuzz

#endif
