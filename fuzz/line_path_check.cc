#include "line_path_check.h"

#include <cstdint>
#include <vector>

#include "ascii.h"
#include "driver.h"
#include "listing.h"
#include "memory_platform.h"

namespace areastamp::fuzz {

namespace {

struct Known {
  const char* name;
  FileStatus status;
};

// Some names differ only in case, one is a directory, one is over 4 GiB,
// one has a time that local time cannot convert.
const Known kKnown[] = {
    {"FILE.ZIP", {1234, 762868800}},
    {"file.zip", {99, 0}},
    {"File.Zip", {5, 0}},
    {"A", {0, -1}},
    {"subdir", {0, 946684800}},
    {"BIG.ISO", {5000000000LL, 1955952000}},
    {"\xC9\xCD.TXT", {77, 1}},
    {"never", {123456789, INT64_MAX}},
};

std::string run_list(std::string_view list, bool with_files,
                     std::string* errors, int* status, unsigned cpus = 1) {
  MemoryDirectory area;
  if (with_files)
    for (const Known& k : kKnown) area.add(k.name, k.status);
  MemoryPlatform platform;
  platform.files["list"] = std::string(list);
  platform.directories["dir"] = &area;
  platform.cpus = cpus;
  char a0[] = "fuzz", a1[] = "list", a2[] = "dir", a3[] = "out";
  char* argv[] = {a0, a1, a2, a3, nullptr};
  *status = run(4, argv, platform);
  *errors = platform.errors;
  return platform.files["out"];
}

// The list as the text convention reads it: CRs dropped, cut at Ctrl-Z.
std::string dos_text(std::string_view list) {
  std::string text;
  for (char c : list) {
    if (c == '\x1a') break;
    if (c != '\r') text.push_back(c);
  }
  return text;
}

// Back from CR LF; a CR anywhere else would be a fault of the writer.
bool undo_crlf(std::string_view out, std::string* text) {
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (out[i] == '\r') {
      if (i + 1 >= out.size() || out[i + 1] != '\n') return false;
      continue;
    }
    text->push_back(out[i]);
  }
  return true;
}

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t lf = text.find('\n');
    const std::size_t n = lf == std::string_view::npos ? text.size() : lf + 1;
    lines.push_back(text.substr(0, n));
    text.remove_prefix(n);
  }
  return lines;
}

const FileStatus* known_status(std::string_view line) {
  std::string name(first_token(line.substr(0, kPieceSize)));
  lower_ascii(name);
  const Known* best = nullptr;
  for (const Known& k : kKnown) {
    std::string folded = k.name;
    lower_ascii(folded);
    if (folded != name) continue;
    if (k.name == name) return &k.status;
    if (best == nullptr || std::string_view(k.name) < best->name) best = &k;
  }
  return best ? &best->status : nullptr;
}

// An annotated line must be name, padding, size, date and the rest of the
// input line, with only the white space after the name taken out.
std::string check_record(std::string_view in, std::string_view out,
                         const FileStatus& status) {
  std::string size = std::to_string(status.size);
  if (size.size() < 8) size.insert(0, 8 - size.size(), ' ');
  CalendarDate calendar{};
  char date[8];
  format_date(UtcTime().date(status.mtime, &calendar) ? &calendar : nullptr,
              date);
  const std::string fields = " " + size + " " + std::string(date, 8) + " ";
  // The name is the longest prefix that the input and output share and
  // that holds no blank.
  std::size_t n = 0;
  while (n < in.size() && n < out.size() && in[n] == out[n] && in[n] != ' ')
    ++n;
  std::size_t p = n;
  while (p < 12 && p < out.size() && out[p] == ' ') ++p;
  if (p != (n < 12 ? 12 : n)) return "name padding wrong";
  if (out.substr(p, fields.size()) != fields) return "size or date field wrong";
  const std::string_view rest = out.substr(p + fields.size());
  // The input is name, white space, rest; the white space is gone only
  // where the rest is empty or a line end the record kept.
  if (rest.size() > in.size() - n) return "record longer than its line";
  const std::string_view white = in.substr(n, in.size() - n - rest.size());
  if (in.substr(in.size() - rest.size()) != rest) return "description changed";
  for (char c : white)
    if (!is_white(c)) return "text lost between name and description";
  if (white.empty() && !rest.empty() && rest != "\n") return "no separator";
  return "";
}

}  // namespace

std::string check_line_path(std::string_view list) {
  const std::string text = dos_text(list);
  std::string errors;
  int status = 0;

  // With nothing found, the output is the input in DOS text.
  std::string out = run_list(list, false, &errors, &status);
  std::string plain;
  if (status != 0) return "run failed";
  if (!undo_crlf(out, &plain) || plain != text)
    return "copy differs from input";

  out = run_list(list, true, &errors, &status);
  if (status != 0) return "run failed";
  // The same run with the queries overlapped on threads.
  std::string overlapped_errors;
  if (run_list(list, true, &overlapped_errors, &status, 4) != out ||
      overlapped_errors != errors)
    return "overlapped queries changed the output or the warnings";
  plain.clear();
  if (!undo_crlf(out, &plain)) return "stray CR in output";
  const std::vector<std::string_view> in_lines = lines_of(text);
  const std::vector<std::string_view> out_lines = lines_of(plain);
  if (in_lines.size() != out_lines.size()) return "line count differs";
  for (std::size_t i = 0; i < in_lines.size(); ++i) {
    const std::string_view in = in_lines[i];
    const std::string_view out_line = out_lines[i];
    const FileStatus* found =
        classify(in) == LineKind::entry ? known_status(in) : nullptr;
    if (found == nullptr) {
      if (out_line != in) return "line " + std::to_string(i + 1) + " changed";
      continue;
    }
    const std::string fault = check_record(in, out_line, *found);
    if (!fault.empty()) return "line " + std::to_string(i + 1) + ": " + fault;
  }
  return "";
}

}  // namespace areastamp::fuzz
