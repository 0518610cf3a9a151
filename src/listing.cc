#include "listing.h"

#include <cstring>

namespace areastamp {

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

// Writes n in decimal into the bytes before end; returns where it begins.
char* decimal(std::int64_t n, char* end) {
  char* p = end;
  // Work on the magnitude as unsigned so the most negative value is safe.
  std::uint64_t m =
      n < 0 ? 0 - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
  do {
    *--p = static_cast<char>('0' + m % 10);
    m /= 10;
  } while (m != 0);
  if (n < 0) *--p = '-';
  return p;
}

}  // namespace

void format_date(const CalendarDate* date, char out[8]) {
  if (date == nullptr) {
    for (int i = 0; i < 8; ++i) out[i] = "00/00/00"[i];
    return;
  }
  long long year = date->year % 100;
  if (year < 0) year += 100;
  put_two_digits(out, date->month);
  out[2] = '/';
  put_two_digits(out + 3, date->day);
  out[5] = '/';
  put_two_digits(out + 6, year);
}

void append_record(std::string& out, std::string_view name, std::int64_t size,
                   std::string_view date, std::string_view description) {
  char digits[24];
  char* const digits_end = digits + sizeof digits;
  const char* const number = decimal(size, digits_end);
  const std::size_t number_length =
      static_cast<std::size_t>(digits_end - number);
  const std::size_t name_field = name.size() < 12 ? 12 : name.size();
  const std::size_t size_field = number_length < 8 ? 8 : number_length;

  // One resize, then plain stores: this runs for every found entry.
  const std::size_t start = out.size();
  out.resize(start + name_field + 1 + size_field + 1 + date.size() + 1 +
                 description.size(),
             ' ');
  char* p = &out[start];
  std::memcpy(p, name.data(), name.size());
  p += name_field + 1 + size_field - number_length;
  std::memcpy(p, number, number_length);
  p += number_length + 1;
  std::memcpy(p, date.data(), date.size());
  p += date.size() + 1;
  std::memcpy(p, description.data(), description.size());
}

Annotator::Annotator(FileDirectory& directory, std::string_view shown_directory)
    : directory_(directory), shown_directory_(shown_directory) {
  record_.reserve(1024);
}

Annotator::Outcome Annotator::annotate(std::string_view line) {
  const std::string_view token = first_token(line);
  name_.assign(token);
  // A "/" would reach outside the file directory and a NUL cannot be part
  // of a file name: such a token names no file.
  bool usable = true;
  for (char& c : name_) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c == '/' || c == '\0') usable = false;
  }
  FileStatus status;
  if (!usable || !directory_.find(name_, &status)) {
    path_.assign(shown_directory_);
    path_.push_back('/');
    path_.append(name_);
    return {line, true};
  }

  CalendarDate date{};
  char date_text[8];
  format_date(dates_.date(status.mtime, &date) ? &date : nullptr, date_text);
  const EntrySplit split = split_entry(line);
  record_.clear();
  append_record(record_, split.name, status.size,
                std::string_view(date_text, 8), split.description);
  return {record_, false};
}

}  // namespace areastamp
