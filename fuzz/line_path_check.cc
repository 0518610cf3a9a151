#include "line_path_check.h"

#include <cstdint>
#include <vector>

#include "driver.h"
#include "memory_platform.h"

namespace areastamp::fuzz {

namespace {

// The expectations are built by rules of this file's own, written from the
// line format and not from the code under test, so that a fault there
// cannot hide its own traces.

// Blank, tab, LF, VT, FF and CR.
bool white(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' ||
         c == '\r';
}

// A line whose first character is neither white space, a NUL nor one of
// "+*;.?" names a file.
bool names_a_file(std::string_view line) {
  if (line.empty()) return false;
  const char c = line.front();
  return !white(c) && c != '\0' && c != '+' && c != '*' && c != ';' &&
         c != '.' && c != '?';
}

std::string lower_a_to_z(std::string_view text) {
  std::string lower(text);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower;
}

// The lookup name, lower-cased: the first token of the line's first read
// of 512 characters.
std::string lookup_name(std::string_view line) {
  line = line.substr(0, 512);
  std::size_t n = 0;
  while (n < line.size() && !white(line[n])) ++n;
  return lower_a_to_z(line.substr(0, n));
}

// A name as a message shows it: every control code, C0, DEL and C1 in
// UTF-8, as "?".
std::string shown(std::string_view name) {
  std::string out;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    const auto next =
        static_cast<unsigned char>(i + 1 < name.size() ? name[i + 1] : '\0');
    if (c == 0xC2 && next >= 0x80 && next <= 0x9F) {
      out += '?';
      ++i;
    } else {
      out += c < 0x20 || c == 0x7F ? '?' : name[i];
    }
  }
  return out;
}

struct Known {
  const char* name;
  FileStatus status;
  const char* date;  // in UTC, worked out by hand
};

// Some names differ only in case, one is a directory, one is over 4 GiB,
// one has a time that local time cannot convert, one is from before year 0.
const Known kKnown[] = {
    {"FILE.ZIP", {1234, 762868800}, "03/05/94"},
    {"file.zip", {99, 0}, "01/01/70"},
    {"File.Zip", {5, 0}, "01/01/70"},
    {"A", {0, -1}, "12/31/69"},
    {"subdir", {0, 946684800}, "01/01/00"},
    {"BIG.ISO", {5000000000LL, 1955952000}, "12/25/31"},
    {"\xC9\xCD.TXT", {77, 1}, "01/01/70"},
    {"never", {123456789, INT64_MAX}, "00/00/00"},
    {"OLD.ARC", {9, -62198755200}, "01/01/99"},  // year -1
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

const Known* known_file(std::string_view line) {
  const std::string name = lookup_name(line);
  const Known* best = nullptr;
  for (const Known& k : kKnown) {
    if (lower_a_to_z(k.name) != name) continue;
    if (k.name == name) return &k;
    if (best == nullptr || std::string_view(k.name) < best->name) best = &k;
  }
  return best;
}

// An annotated line must be name, padding, size, date and the rest of the
// input line, with only the white space after the name taken out.
std::string check_record(std::string_view in, std::string_view out,
                         const Known& file) {
  std::string size = std::to_string(file.status.size);
  if (size.size() < 8) size.insert(0, 8 - size.size(), ' ');
  const std::string fields = " " + size + " " + file.date + " ";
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
  const std::string_view gap = in.substr(n, in.size() - n - rest.size());
  if (in.substr(in.size() - rest.size()) != rest) return "description changed";
  for (char c : gap)
    if (!white(c)) return "text lost between name and description";
  if (gap.empty() && !rest.empty() && rest != "\n") return "no separator";
  return "";
}

// One warning for each line that names a file not there, in order.
std::string warnings(const std::vector<std::string_view>& lines,
                     bool with_files) {
  std::string text;
  for (const std::string_view line : lines)
    if (names_a_file(line) && (!with_files || known_file(line) == nullptr))
      text += "fuzz: warning: 'dir/" + shown(lookup_name(line)) +
              "' not found, skipped.\n";
  return text;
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

  const std::vector<std::string_view> in_lines = lines_of(text);
  if (errors != warnings(in_lines, false)) return "warnings differ";

  out = run_list(list, true, &errors, &status);
  if (status != 0) return "run failed";
  if (errors != warnings(in_lines, true)) return "warnings differ";
  // The same run with the queries overlapped on threads.
  std::string overlapped_errors;
  if (run_list(list, true, &overlapped_errors, &status, 4) != out ||
      overlapped_errors != errors)
    return "overlapped queries changed the output or the warnings";
  plain.clear();
  if (!undo_crlf(out, &plain)) return "stray CR in output";
  const std::vector<std::string_view> out_lines = lines_of(plain);
  if (in_lines.size() != out_lines.size()) return "line count differs";
  for (std::size_t i = 0; i < in_lines.size(); ++i) {
    const std::string_view in = in_lines[i];
    const std::string_view out_line = out_lines[i];
    const Known* found = names_a_file(in) ? known_file(in) : nullptr;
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
