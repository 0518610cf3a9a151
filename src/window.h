// The pieces of the list read ahead of the writer, in a bounded ring.
//
// Only the driver's thread pushes and pops. A piece that needs a status
// query is handed to a thread through the lookup queue; that thread writes
// the piece's lookup and then sets done, and touches the piece no more.
#ifndef AREASTAMP_WINDOW_H
#define AREASTAMP_WINDOW_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "lookup.h"
#include "text_stream.h"

namespace areastamp {

class Window {
 public:
  // Neither the list nor its lines can make the window grow.
  static constexpr std::size_t kPieces = 4096;
  static constexpr std::size_t kTextRoom = std::size_t{512} << 10;

  struct Piece {
    std::string_view text;
    bool entry = false;     // the first piece of an entry line
    bool query = false;     // an entry whose name can name a file
    std::string_view name;  // the lookup name of an entry, lower-cased
    std::string_view spelled() const { return text.substr(0, name.size()); }
    bool timed = false;  // its query is timed, to size the pool
    // Makes this the given piece, with no lookup yet; name_room takes the
    // lookup name of an entry and has room for the piece.
    void reset(std::string_view piece, bool is_entry, char* name_room);
    // Written by the thread that runs the query.
    Lookup lookup;
    // Set with release by that thread once lookup is written (lookup
    // queue's finish); read with acquire by the driver (Lookahead::next).
    // Pieces that need no query are done from the start.
    std::atomic<bool> done{false};
  };

  // The whole window, allocated at once so that nothing is allocated
  // later; null when there is no memory for it. It comes from malloc,
  // which answers null where new would end the run (see
  // Platform::on_out_of_memory): a run without a window still completes,
  // one query at a time.
  static std::unique_ptr<Window> make();

  // Room for one more piece of up to kPieceSize characters.
  bool has_room() const {
    return tail_ - head_ < kPieces &&
           text_tail_ + 2 * kMostText - text_head_ <= kTextRoom;
  }
  bool empty() const { return head_ == tail_; }

  // Keeps a copy of the piece and, for an entry, its lookup name.
  Piece& push(std::string_view piece, bool entry);
  // The oldest piece; the window must not be empty.
  Piece& front() { return pieces_[head_ % kPieces]; }
  void pop();

 private:
  // A piece and its lookup name, side by side in the text ring.
  static constexpr std::size_t kMostText = 2 * kPieceSize;

  struct Free {
    void operator()(void* block) const;
  };
  explicit Window(void* block);

  std::unique_ptr<void, Free> block_;  // pieces_, text_at_ and text_
  Piece* pieces_;
  std::uint64_t* text_at_;  // where each piece's text is
  char* text_;
  // Pieces from head_ to tail_ (counted from the start of the list) are in
  // the window, their text from text_head_ to text_tail_ of the ring.
  std::size_t head_ = 0;
  std::size_t tail_ = 0;
  std::uint64_t text_head_ = 0;
  std::uint64_t text_tail_ = 0;
};

}  // namespace areastamp

#endif
