// The encoder of LZSSEngine: items chosen from the match finder's results,
// grouped by eight behind a flag byte.
#include "lz/lzss_engine.h"

namespace pelnix::lz {

namespace {

constexpr int N = LZSSEngine::kWindowSize;
constexpr int F = LZSSEngine::kLongestMatch;
constexpr int NIL = LZSSEngine::kNil;
constexpr int kWindowMask = N - 1;

}  // namespace

// The group being filled: a flag byte and up to eight items of 1 or 2 bytes.
struct LZSSEngine::Group {
  std::uint8_t bytes[17] = {};
  int fill = 1;
  unsigned mask = 1;
};

// Appends the item for ring position r and returns the bytes it covers.
int LZSSEngine::SendItem(Group& g, int r, Match match, int len) {
  int length = match.length > len ? len : match.length;
  if (length <= kThreshold) {
    length = 1;
    g.bytes[0] = static_cast<std::uint8_t>(g.bytes[0] | g.mask);
    g.bytes[g.fill++] = ring_[static_cast<std::size_t>(r)];
  } else {
    g.bytes[g.fill++] = static_cast<std::uint8_t>(match.position & 0xFF);
    g.bytes[g.fill++] =
        static_cast<std::uint8_t>(((match.position >> 4) & 0xF0) + (length - (kThreshold + 1)));
  }
  g.mask = (g.mask << 1) & 0xFF;
  if (g.mask == 0) {
    PutBytes(g.bytes, g.fill);
    g = Group{};
  }
  return length;
}

// The oldest string leaves its tree and a new input byte takes its place.
void LZSSEngine::WriteRingByte(int& s, int c) {
  DeleteNode(s);
  WriteRingByteOnly(s, c);
}

// The same, the deletion left to the caller.
void LZSSEngine::WriteRingByteOnly(int& s, int c) {
  ring_[static_cast<std::size_t>(s)] = static_cast<std::uint8_t>(c);
  // The copy behind the ring lets comparisons run past its end.
  if (s < F - 1) ring_[static_cast<std::size_t>(s) + N] = static_cast<std::uint8_t>(c);
  s = (s + 1) & kWindowMask;
}

// Every input byte moves the window by one: the oldest string is deleted, the
// byte written, the newest string inserted. That sequence does not depend on
// the items chosen; only the results at item boundaries are used. While the
// input lasts, two consecutive steps run together whenever the second one's
// deletion stays out of the first one's tree (see InsertNodePair for the two
// insertions); this may run one step into the next item. After the end of the
// input the plain sequence takes over, with its bookkeeping of the shrinking
// look-ahead, so that the reads of the end happen exactly where they did.
void LZSSEngine::LZEncode() {
  std::uint8_t* const ring = ring_.get();
  InitTree();
  Group group;
  int s = 0;
  int r = kStartPosition;
  int len = 0;
  for (int c; len < F && (c = GetByte()) >= 0; ++len) ring[r + len] = static_cast<std::uint8_t>(c);
  if (len == 0) {
    WriteRest();
    return;
  }
  // Strings that begin in the zero-filled part of the ring are candidates too.
  for (int i = 1; i <= F; ++i) InsertNode(r - i);
  Match match = InsertNode(r);

  // Where the plain sequence resumes: in the middle of an item's steps, or
  // with the next item, whose first read found the end already.
  int length = 0;
  int step = 0;
  bool mid_item = false;
  bool next_item_at_end = false;
  if (len == F) {
    bool ahead = false;  // the step for r + 1 has run; its result is `ahead_match`
    Match ahead_match{};
    int head = r;  // the newest string in the trees
    for (;;) {
      length = SendItem(group, r, match, F);
      step = 0;
      if (ahead) {
        ahead = false;
        match = ahead_match;
        step = 1;
      }
      bool ended = false;
      while (step < length) {
        const int c = GetByte();
        if (c < 0) {
          ended = true;
          break;
        }
        const int h1 = (head + 1) & kWindowMask;
        const int h2 = (head + 2) & kWindowMask;
        const int s2 = (s + 1) & kWindowMask;
        const bool same_tree = ring[h1] == ring[h2];
        // The second step's deletion may wait for the first insertion when
        // it is in the first's tree only: the comparisons never read byte 0
        // of a string, the one that the second step's byte replaces.
        const bool deletes_in_first = (parent_[s2] != NIL) & (ring[s2] == ring[h1]);
        if (!deletes_in_first || !same_tree) {
          const int c2 = GetByte();
          WriteRingByte(s, c);
          if (c2 < 0) {
            head = h1;
            match = InsertNode(head);
            ++step;
            ended = true;
            next_item_at_end = step == length;
            break;
          }
          if (deletes_in_first) {
            WriteRingByteOnly(s, c2);
          } else {
            WriteRingByte(s, c2);
          }
          head = h2;
          const auto [first, second] =
              InsertNodePair(h1, h2, same_tree, deletes_in_first ? s2 : -1);
          if (step + 2 <= length) {
            match = second;
            step += 2;
          } else {
            match = first;
            ahead = true;
            ahead_match = second;
            step = length;
          }
        } else {
          WriteRingByte(s, c);
          head = h1;
          match = InsertNode(head);
          ++step;
        }
      }
      r = (r + length) & kWindowMask;
      if (ended) {
        mid_item = step < length;
        r = head;
        break;
      }
    }
  }

  for (;;) {
    if (!mid_item) {
      if (len <= 0) break;
      length = SendItem(group, r, match, len);
      step = 0;
      if (next_item_at_end) {
        next_item_at_end = false;
      } else {
        for (int c; step < length && (c = GetByte()) >= 0; ++step) {
          WriteRingByte(s, c);
          r = (r + 1) & kWindowMask;
          match = InsertNode(r);
        }
      }
    }
    mid_item = false;
    for (; step < length; ++step) {
      DeleteNode(s);
      s = (s + 1) & kWindowMask;
      r = (r + 1) & kWindowMask;
      if (--len != 0) match = InsertNode(r);
    }
  }
  // Always the pending group, so a multiple of eight items ends in a lone flag byte.
  PutBytes(group.bytes, group.fill);
  WriteRest();
}

}  // namespace pelnix::lz
