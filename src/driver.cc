#include "driver.h"

#include <string>

#include "listing.h"
#include "lookahead.h"

namespace areastamp {

namespace {

// Reports "<program>: <what> '<name>'" and gives the failing status.
int fail(Platform& platform, const std::string& program, const char* what,
         const char* name) {
  platform.report(program + ": " + what + " '" + name + "'");
  return 1;
}

// Writes each piece in its place: a record for a found entry, and the
// warning first for a missing one.
class PieceWriter {
 public:
  PieceWriter(Annotator& annotator, TextWriter& writer, Platform& platform,
              const std::string& program)
      : annotator_(annotator),
        writer_(writer),
        platform_(platform),
        program_(program) {}

  // False when the write fails.
  bool write(const Lookahead::Item& item) {
    std::string_view text = item.text;
    if (item.entry) {
      const Annotator::Outcome outcome =
          annotator_.annotate(item.text, item.name, *item.lookup);
      if (outcome.missing) {
        warning_.assign(program_);
        warning_.append(": warning: '");
        warning_.append(annotator_.missing_path());
        warning_.append("' not found, skipped.\n");
        platform_.report(warning_);
      }
      text = outcome.text;
    }
    // A piece, or a record that ends as its piece ends: no LF but the last.
    return writer_.write_line(text);
  }

 private:
  Annotator& annotator_;
  TextWriter& writer_;
  Platform& platform_;
  const std::string& program_;
  std::string warning_;
};

enum class Failure { none, read, write };

Failure annotate_list(TextReader& reader, Lookahead& window, PieceWriter& out) {
  for (bool reading = true;;) {
    // Read ahead while there is room, so that the lookups of the entries
    // ahead run while the pieces before them are written.
    while (reading && window.has_room()) {
      const TextReader::Status status = reader.next();
      if (status == TextReader::Status::error) {
        // What was read before the failure is written first, as one piece
        // at a time would have been.
        for (; !window.empty(); window.pop())
          if (!out.write(window.front())) return Failure::write;
        return Failure::read;
      }
      if (status == TextReader::Status::end) {
        reading = false;
        break;
      }
      // Only the first piece of a line says what the line is; the rest of
      // a long line is carried along as it stands.
      const std::string_view text = reader.piece();
      const bool entry =
          !reader.continues_line() && classify(text) == LineKind::entry;
      if (window.at_once(entry)) {
        if (!out.write(window.now(text, entry))) return Failure::write;
      } else {
        window.push(text, entry);
      }
    }
    if (window.empty()) return Failure::none;
    if (!out.write(window.front())) return Failure::write;
    window.pop();
  }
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
  Lookahead window(platform, *directory);
  PieceWriter out(annotator, writer, platform, program);
  const Failure failure = annotate_list(reader, window, out);
  // No query may still run when the run ends or reports its failure.
  window.stop();
  if (failure == Failure::read)
    return fail(platform, program, "couldn't read", list_path);
  if (failure == Failure::write)
    return fail(platform, program, "couldn't write", output_path);

  input.reset();
  if (!writer.close())
    return fail(platform, program, "couldn't write", output_path);
  return 0;
}

}  // namespace areastamp
