#include "window.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

#include "listing.h"

namespace areastamp {

namespace {

// The pieces first, then where their text is, then the text: each part
// starts aligned for what it holds.
static_assert(sizeof(Window::Piece) % alignof(std::uint64_t) == 0);
static_assert(std::is_trivially_destructible_v<Window::Piece>,
              "the pieces are given up with their block, never destroyed");
constexpr std::size_t kTextAtOffset = sizeof(Window::Piece) * Window::kPieces;
constexpr std::size_t kTextOffset =
    kTextAtOffset + sizeof(std::uint64_t) * Window::kPieces;

}  // namespace

void Window::Free::operator()(void* block) const { std::free(block); }

std::unique_ptr<Window> Window::make() {
  void* const block = std::malloc(kTextOffset + kTextRoom);
  if (block == nullptr) return nullptr;
  return std::unique_ptr<Window>(new Window(block));
}

Window::Window(void* block)
    : block_(block),
      pieces_(static_cast<Piece*>(block)),
      text_at_(reinterpret_cast<std::uint64_t*>(static_cast<char*>(block) +
                                                kTextAtOffset)),
      text_(static_cast<char*>(block) + kTextOffset) {
  for (std::size_t i = 0; i < kPieces; ++i) new (&pieces_[i]) Piece();
}

Window::Piece& Window::push(std::string_view piece, bool entry) {
  // A piece and its name never wrap around the end of the ring: has_room()
  // keeps room for the bytes skipped to its start as well.
  std::uint64_t at = text_tail_;
  const std::size_t need = 2 * piece.size();
  if (at % kTextRoom + need > kTextRoom) at += kTextRoom - at % kTextRoom;
  char* const text = text_ + at % kTextRoom;
  std::memcpy(text, piece.data(), piece.size());
  text_tail_ = at + need;

  text_at_[tail_ % kPieces] = at;
  Piece& p = pieces_[tail_ % kPieces];
  ++tail_;
  p.reset(std::string_view(text, piece.size()), entry, text + piece.size());
  // Relaxed: no thread knows of this piece yet. A query is handed to a
  // thread through the lookup queue's mutex (publish, then take), which
  // orders this store and the piece's other fields before the thread's
  // work; only the driver reads the flag.
  p.done.store(!p.query, std::memory_order_relaxed);
  return p;
}

void Window::Piece::reset(std::string_view piece, bool is_entry,
                          char* name_room) {
  text = piece;
  entry = is_entry;
  query = false;
  name = {};
  timed = false;
  lookup = Lookup();
  if (entry) name = lookup_name(text, name_room, &query);
}

void Window::pop() {
  ++head_;
  text_head_ = head_ == tail_ ? text_tail_ : text_at_[head_ % kPieces];
}

}  // namespace areastamp
