#include "listing.h"

#include "local_time.h"

namespace areastamp {

bool is_white(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' ||
         c == '\r';
}

void lower_ascii(std::string& text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
}

LineKind classify(std::string_view line) {
  if (line.empty()) return LineKind::pass_through;
  const char c = line.front();
  if (is_white(c) || c == '\0') return LineKind::pass_through;
  if (c == '+' || c == '*' || c == ';' || c == '.' || c == '?')
    return LineKind::pass_through;
  return LineKind::entry;
}

std::string_view first_token(std::string_view line) {
  std::size_t n = 0;
  while (n < line.size() && !is_white(line[n])) ++n;
  return line.substr(0, n);
}

EntrySplit split_entry(std::string_view line) {
  std::size_t end = line.find(' ');
  if (end == std::string_view::npos) end = first_token(line).size();
  std::size_t start = end < line.size() ? end + 1 : end;
  while (start < line.size() && is_white(line[start])) ++start;

  EntrySplit split{line.substr(0, end), line.substr(start)};
  // All white after the name: keep the line end, so the record still ends
  // its line and the next line is not glued onto it.
  if (split.description.empty() && !line.empty() && line.back() == '\n')
    split.description = line.substr(line.size() - 1);
  return split;
}

namespace {

void put_two_digits(char* out, long long n) {
  out[0] = static_cast<char>('0' + n / 10);
  out[1] = static_cast<char>('0' + n % 10);
}

// Appends n in decimal, right-aligned in width columns.
void append_number(std::string& out, std::int64_t n, std::size_t width) {
  char digits[24];
  char* end = digits + sizeof digits;
  char* p = end;
  // Work on the magnitude as unsigned so the most negative value is safe.
  std::uint64_t m =
      n < 0 ? 0 - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
  do {
    *--p = static_cast<char>('0' + m % 10);
    m /= 10;
  } while (m != 0);
  if (n < 0) *--p = '-';
  const std::size_t len = static_cast<std::size_t>(end - p);
  if (len < width) out.append(width - len, ' ');
  out.append(p, len);
}

}  // namespace

void format_date(std::int64_t mtime, char out[8]) {
  CalendarDate date{};
  if (!local_date(mtime, &date)) {
    for (int i = 0; i < 8; ++i) out[i] = "00/00/00"[i];
    return;
  }
  long long year = date.year % 100;
  if (year < 0) year += 100;
  put_two_digits(out, date.month);
  out[2] = '/';
  put_two_digits(out + 3, date.day);
  out[5] = '/';
  put_two_digits(out + 6, year);
}

void append_record(std::string& out, std::string_view name, std::int64_t size,
                   std::string_view date, std::string_view description) {
  out.append(name);
  if (name.size() < 12) out.append(12 - name.size(), ' ');
  out.push_back(' ');
  append_number(out, size, 8);
  out.push_back(' ');
  out.append(date);
  out.push_back(' ');
  out.append(description);
}

Annotator::Annotator(FileDirectory& directory, std::string_view shown_directory)
    : directory_(directory), shown_directory_(shown_directory) {
  record_.reserve(1024);
  last_date_[0] = '\0';
}

Annotator::Outcome Annotator::annotate(std::string_view line) {
  const std::string_view token = first_token(line);
  name_.assign(token);
  lower_ascii(name_);

  // A "/" would reach outside the file directory and a NUL cannot be part
  // of a file name: such a token names no file.
  FileStatus status;
  const bool usable =
      name_.find_first_of(std::string_view("/\0", 2)) == std::string::npos;
  if (!usable || !directory_.find(name_, &status)) {
    path_.assign(shown_directory_);
    path_.push_back('/');
    path_.append(name_);
    return {line, true};
  }

  // Areas often list the same file, or files of one upload, in a row.
  if (!have_last_date_ || status.mtime != last_mtime_) {
    format_date(status.mtime, last_date_);
    last_mtime_ = status.mtime;
    have_last_date_ = true;
  }
  const EntrySplit split = split_entry(line);
  record_.clear();
  append_record(record_, split.name, status.size,
                std::string_view(last_date_, 8), split.description);
  return {record_, false};
}

}  // namespace areastamp
