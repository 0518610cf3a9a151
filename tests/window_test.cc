#include "window.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>

namespace areastamp {
namespace {

// Pieces of every length up to a whole one, pushed and popped in waves so
// that the text ring wraps many times: each comes back as it went in, with
// its lookup name.
TEST(Window, PiecesComeBackWholeAcrossTheRing) {
  const std::unique_ptr<Window> made_window = Window::make();
  ASSERT_TRUE(made_window);
  Window& window = *made_window;
  std::deque<std::string> kept;
  std::size_t made = 0;
  for (int wave = 0; wave < 40; ++wave) {
    while (window.has_room()) {
      std::string piece(1 + made * 37 % kPieceSize, 'x');
      piece.replace(0, 3, made % 3 == 0 ? "A/B" : "ZiP");
      const bool entry = made % 5 != 0;
      const Window::Piece& p = window.push(piece, entry);
      EXPECT_EQ(p.query, entry && made % 3 != 0);
      EXPECT_EQ(p.done.load(), !p.query);
      kept.push_back(piece);
      ++made;
    }
    // Drain most of it, leaving some behind as the ring moves on.
    while (kept.size() > 100) {
      const Window::Piece& p = window.front();
      ASSERT_EQ(p.text, kept.front());
      if (p.entry) {
        EXPECT_EQ(p.name, p.text.substr(0, 3) == "A/B"
                              ? "a/b" + kept.front().substr(3)
                              : "zip" + kept.front().substr(3));
      }
      window.pop();
      kept.pop_front();
    }
  }
  EXPECT_GT(made, 40 * Window::kTextRoom / (2 * kPieceSize));
}

TEST(Window, BoundedInPiecesAndInText) {
  const std::unique_ptr<Window> made_shorts = Window::make();
  const std::unique_ptr<Window> made_longs = Window::make();
  ASSERT_TRUE(made_shorts && made_longs);
  Window& shorts = *made_shorts;
  std::size_t n = 0;
  for (; shorts.has_room(); ++n) shorts.push("\n", false);
  EXPECT_EQ(n, Window::kPieces);

  // Whole pieces, each with room for its name: the text ring is the bound.
  Window& longs = *made_longs;
  const std::string piece(kPieceSize, 'L');
  for (n = 0; longs.has_room(); ++n) longs.push(piece, true);
  EXPECT_GE(n, Window::kTextRoom / (2 * kPieceSize) - 2);
  EXPECT_LE(n, Window::kTextRoom / (2 * kPieceSize));
  for (; n > 0; --n, longs.pop()) ASSERT_EQ(longs.front().text, piece);
  EXPECT_TRUE(longs.empty());
}

}  // namespace
}  // namespace areastamp
