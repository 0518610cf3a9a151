#include "output.h"

#include <algorithm>
#include <variant>
#include <vector>

#include "new_file.h"

namespace areastamp {

namespace {

// How the list is written, and what takes OUT's place on commit.
struct InPlace {
  bool cut;  // false for a stream, written as it stands
};
struct Unnamed {};  // a new file with no name, to replace OUT
struct Named {};    // a new file by name, to replace OUT
struct NewOut {     // a new file for where no OUT was
  enum class How { unnamed, named, made_in_place } how;
};
struct CopyIntoOut {};  // the new file copied into OUT at the end
using Mode = std::variant<InPlace, Unnamed, Named, NewOut, CopyIntoOut>;

// Names are drawn until one is free; a folder that holds a hundred of ours
// is something else.
constexpr int kNameTries = 100;

class RuledOutput final : public Output {
 public:
  RuledOutput(std::unique_ptr<OutputFiles> files, OutputFacts facts,
              std::uint64_t seed)
      : files_(std::move(files)), facts_(std::move(facts)), names_(seed) {}

  bool open(OutKind kind);
  const OutputFacts& facts() const override { return facts_; }
  ByteSink* begin() override;
  bool commit() override;

 private:
  bool make_new_file(bool new_out);
  Made with_fresh_name(Made (OutputFiles::*make)(const char*));
  bool replace();
  bool make_new_out(NewOut::How how);
  bool copy_into_out();
  bool copy(std::int64_t begin, std::int64_t end);

  std::unique_ptr<OutputFiles> files_;
  OutputFacts facts_;
  NewFileNames names_;
  char name_[kNewNameSize + 1] = {};
  Mode mode_ = InPlace{true};
};

bool RuledOutput::open(OutKind kind) {
  if (kind == OutKind::stream) {
    mode_ = InPlace{false};
    return true;
  }
  const bool new_out = kind == OutKind::absent;
  // A folder that lets no name go (chattr +a) has OUT written in place.
  if (new_out || !files_->folder_keeps_its_names()) {
    if (!make_new_file(new_out)) return false;
  }
  const auto* out = std::get_if<NewOut>(&mode_);
  const bool named = std::holds_alternative<Named>(mode_) ||
                     (out != nullptr && out->how == NewOut::How::named);
  // OUT may be cut where it is written in place, now or at the end.
  facts_.may_be_cut = !new_out && (std::holds_alternative<InPlace>(mode_) ||
                                   files_->may_copy_into_out(!named));
  files_->probe(named ? name_ : nullptr, &facts_);
  return true;
}

// False only where the run cannot go on: a folder that takes no new file
// from this user leaves OUT to be written in place, but any other failure
// (a limit on open files, a full disk) would cut OUT before the run is
// known to succeed.
bool RuledOutput::make_new_file(bool new_out) {
  Made made = files_->make_unnamed(new_out);
  if (made == Made::done) {
    mode_ = new_out ? Mode(NewOut{NewOut::How::unnamed}) : Mode(Unnamed{});
    return true;
  }
  if (made == Made::unsupported) {
    made = with_fresh_name(&OutputFiles::make_named);
    if (made == Made::done) {
      mode_ = new_out ? Mode(NewOut{NewOut::How::named}) : Mode(Named{});
      return true;
    }
  }
  if (made != Made::refused) return false;
  mode_ = new_out ? Mode(NewOut{NewOut::How::made_in_place}) : InPlace{true};
  return true;
}

Made RuledOutput::with_fresh_name(Made (OutputFiles::*make)(const char*)) {
  for (int attempt = 0; attempt < kNameTries; ++attempt) {
    names_.next(name_);
    const Made made = (files_.get()->*make)(name_);
    if (made != Made::taken) return made;
  }
  return Made::failed;
}

ByteSink* RuledOutput::begin() {
  if (const auto* in = std::get_if<InPlace>(&mode_))
    return files_->out_sink(in->cut);
  if (const auto* out = std::get_if<NewOut>(&mode_);
      out != nullptr && out->how == NewOut::How::made_in_place) {
    // Made only now, where every input is open; never over what appeared.
    return files_->create_out() ? files_->out_sink(false) : nullptr;
  }
  return files_->fresh_sink();
}

bool RuledOutput::commit() {
  if (const auto* out = std::get_if<NewOut>(&mode_))
    return out->how == NewOut::How::made_in_place || make_new_out(out->how);
  if (std::holds_alternative<InPlace>(mode_)) return true;
  return replace();
}

// OUT's name must still be the file checked, and the new file must have
// all OUT has; where it cannot, the list is copied into OUT, which keeps
// it all. Where a link to the list would look like any other file (a
// mount, a share), OUT is only ever replaced, with what the share keeps.
bool RuledOutput::replace() {
  if (!files_->still_out()) return false;
  const bool unnamed = std::holds_alternative<Unnamed>(mode_);
  const bool may_copy = files_->may_copy_into_out(unnamed);
  if (!files_->carry_rights(unnamed) && may_copy) {
    mode_ = CopyIntoOut{};
    return copy_into_out();
  }
  // No system links a file over another: an unnamed one is named first.
  if (unnamed) {
    if (with_fresh_name(&OutputFiles::name_unnamed) != Made::done) return false;
    mode_ = Named{};
  }
  const Made moved = files_->rename(true);
  if (moved == Made::done) return files_->finish(Which::fresh);
  // A board that holds OUT open keeps it from being replaced.
  if (moved != Made::taken || !may_copy) return false;
  mode_ = CopyIntoOut{};
  return copy_into_out();
}

// A new OUT replaces nothing: where a name appeared meanwhile, the run
// fails and that file stays as it is.
bool RuledOutput::make_new_out(NewOut::How how) {
  if (how == NewOut::How::named) files_->give_new_rights();
  const Made made = how == NewOut::How::unnamed ? files_->link_as_out()
                                                : files_->rename(false);
  if (made == Made::done) return files_->finish(Which::fresh);
  if (made != Made::unsupported) return false;
  // Nothing here renames only where no name is: the name is claimed by an
  // empty OUT made exclusively, which the new file then replaces.
  if (!files_->create_out()) return false;
  if (files_->still_out() && files_->rename(true) == Made::done)
    return files_->finish(Which::fresh);
  files_->discard_out();
  return false;
}

// The complete list copied from the new file into OUT. The part past OUT's
// end goes first, so the space is had (also where growing alone would
// reserve none, as on a sparse file) before a byte of OUT is overwritten;
// where the disk fills, OUT is cut back to its old length, whole.
bool RuledOutput::copy_into_out() {
  std::int64_t was = 0;
  std::int64_t made = 0;
  if (!files_->reopen_out() || !files_->length(Which::out, &was) ||
      !files_->length(Which::fresh, &made))
    return false;
  if (made > was && !(copy(was, made) && files_->sync(Which::out))) {
    (void)files_->set_length(Which::out, was);
    return false;
  }
  return copy(0, std::min(was, made)) &&
         (made >= was || files_->set_length(Which::out, made)) &&
         files_->sync(Which::out) && files_->finish(Which::out);
}

// Bytes begin to end of the new file written into OUT at the same offsets.
bool RuledOutput::copy(std::int64_t begin, std::int64_t end) {
  std::vector<char> buffer(std::size_t{1} << 16);
  for (std::int64_t at = begin; at < end;) {
    const std::size_t want = static_cast<std::size_t>(
        std::min<std::int64_t>(end - at, std::int64_t{1} << 16));
    const std::int64_t got =
        files_->read_at(Which::fresh, buffer.data(), want, at);
    if (got <= 0 || !files_->write_at(Which::out, buffer.data(),
                                      static_cast<std::size_t>(got), at))
      return false;
    at += got;
  }
  return true;
}

}  // namespace

std::unique_ptr<Output> make_output(std::unique_ptr<OutputFiles> files,
                                    OutKind kind, OutputFacts facts,
                                    std::uint64_t name_seed) {
  auto output = std::make_unique<RuledOutput>(std::move(files),
                                              std::move(facts), name_seed);
  if (!output->open(kind)) return nullptr;
  return output;
}

}  // namespace areastamp
