#include "driver.h"

#include <string>

#include "listing.h"

namespace areastamp {

namespace {

// Reports "<program>: <what> '<name>'" and gives the failing status.
int fail(Platform& platform, const std::string& program, const char* what,
         const char* name) {
  platform.report(program + ": " + what + " '" + name + "'");
  return 1;
}

}  // namespace

int run(int argc, char** argv, Platform& platform) {
  std::string program = argc > 0 && argv[0] != nullptr ? argv[0] : "";
  lower_ascii(program);
  if (argc != 4) {
    platform.report("usage: " + program + " <files.bbs> <filepath> <output>");
    return 1;
  }
  const char* list_path = argv[1];
  const char* directory_path = argv[2];
  const char* output_path = argv[3];

  // Lookups use the directory as typed; warnings show it lower-cased.
  std::string shown_directory = directory_path;
  lower_ascii(shown_directory);

  std::unique_ptr<ByteSource> input = platform.open_input(list_path);
  if (!input) return fail(platform, program, "couldn't open", list_path);
  std::unique_ptr<ByteSink> output = platform.create_output(output_path);
  if (!output) return fail(platform, program, "couldn't create", output_path);
  std::unique_ptr<FileDirectory> directory =
      platform.open_directory(directory_path);

  TextReader reader(*input, platform.stream_buffer_size());
  TextWriter writer(*output, platform.stream_buffer_size());
  Annotator annotator(shown_directory);
  const LocalTime& local_time = platform.local_time();
  std::string name;
  std::string warning;

  for (;;) {
    const TextReader::Status status = reader.next();
    if (status == TextReader::Status::end) break;
    if (status == TextReader::Status::error)
      return fail(platform, program, "couldn't read", list_path);

    std::string_view text = reader.piece();
    // Only the first piece of a line says what the line is; the rest of a
    // long line is carried along as it stands.
    if (!reader.continues_line() && classify(text) == LineKind::entry) {
      Lookup lookup;
      if (lookup_name(text, &name))
        lookup = look_up(*directory, local_time, name, first_token(text));
      const Annotator::Outcome outcome = annotator.annotate(text, name, lookup);
      if (outcome.missing) {
        warning.assign(program);
        warning.append(": warning: '");
        warning.append(annotator.missing_path());
        warning.append("' not found, skipped.\n");
        platform.report(warning);
      }
      text = outcome.text;
    }
    // A piece, or a record that ends as its piece ends: no LF but the last.
    if (!writer.write_line(text))
      return fail(platform, program, "couldn't write", output_path);
  }

  input.reset();
  if (!writer.close())
    return fail(platform, program, "couldn't write", output_path);
  return 0;
}

}  // namespace areastamp
