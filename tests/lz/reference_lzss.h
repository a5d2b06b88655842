// A plain, byte-at-a-time LZSS coder of the same stream format, written for
// clarity rather than speed: the yardstick the optimised engine must match
// byte for byte (and the baseline of the benchmark).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace pelnix::lz::reference {

class ReferenceLzss {
 public:
  // Window size: 4096 positions, so a match position fits in 12 bits.
  static constexpr int N = 4096;
  // Longest match: the 4-bit length field holds 0..15, read as 3..18.
  static constexpr int F = 18;
  static constexpr int kThreshold = 2;
  // NIL is one past the last ring position, so dad_, lson_ and rson_ each keep a spare element at
  // index N that takes the writes made through an empty child link.
  static constexpr int NIL = N;

  std::vector<std::uint8_t> Encode(std::span<const std::uint8_t> in) {
    out_.clear();
    splays_ = 0;
    for (auto& b : ring_) b = 0;
    // The 256 tree roots, one per first byte, sit at N+1..N+256. They are only reached through
    // rson_, since InsertNode starts with cmp = 1.
    for (int i = N + 1; i <= N + 256; ++i) rson_[i] = NIL;
    // A dad_ of NIL marks a position as outside the tree, which makes DeleteNode a no-op for it.
    for (int i = 0; i <= N; ++i) dad_[i] = NIL;
    std::size_t pos = 0;
    end_reads_ = 0;
    auto get = [&]() -> int {
      if (pos < in.size()) return in[pos++];
      ++end_reads_;
      return -1;
    };
    std::uint8_t group[17] = {};
    int fill = 1;
    unsigned mask = 1;
    int s = 0;
    int r = N - F;
    int len = 0;
    for (int c; len < F && (c = get()) >= 0; ++len) ring_[r + len] = static_cast<std::uint8_t>(c);
    // Empty input gives empty output, not even a flag byte.
    if (len == 0) return out_;
    // Inserts the F zero-filled strings before r so a leading run of zeros can match them; Decode
    // starts from the same zeroed ring.
    for (int i = 1; i <= F; ++i) InsertNode(r - i);
    InsertNode(r);
    do {
      // Near the end of input the tree match may run past the len valid lookahead bytes.
      if (match_length_ > len) match_length_ = len;
      // Matches of one or two bytes go out as a literal and advance one byte.
      if (match_length_ <= kThreshold) {
        match_length_ = 1;
        group[0] = static_cast<std::uint8_t>(group[0] | mask);
        group[fill++] = ring_[r];
      } else {
        // Example: position 0x9AB, length 5 gives 0xAB then 0x90 + 2 = 0x92; Decode rebuilds 0xAB
        // | 0x900 and 2 + 3.
        group[fill++] = static_cast<std::uint8_t>(match_position_ & 0xFF);
        group[fill++] = static_cast<std::uint8_t>(((match_position_ >> 4) & 0xF0) +
                                                  (match_length_ - (kThreshold + 1)));
      }
      // After eight items the mask shifts out to zero and the full group is written.
      mask = (mask << 1) & 0xFF;
      if (mask == 0) {
        out_.insert(out_.end(), group, group + fill);
        group[0] = 0;
        fill = 1;
        mask = 1;
      }
      const int last = match_length_;
      int i = 0;
      for (int c; i < last && (c = get()) >= 0; ++i) {
        // The oldest string, at s, leaves the tree before its first byte is overwritten.
        DeleteNode(s);
        ring_[s] = static_cast<std::uint8_t>(c);
        // The first F-1 bytes are mirrored past N so InsertNode can compare up to F bytes without
        // wrapping the index.
        if (s < F - 1) ring_[s + N] = static_cast<std::uint8_t>(c);
        s = (s + 1) & (N - 1);
        r = (r + 1) & (N - 1);
        InsertNode(r);
      }
      // Input is exhausted: keep sliding without reading, shrinking the lookahead until it is
      // empty.
      while (i++ < last) {
        DeleteNode(s);
        s = (s + 1) & (N - 1);
        r = (r + 1) & (N - 1);
        if (--len != 0) InsertNode(r);
      }
    } while (len > 0);
    // When a group was flushed just before, this writes only a zero flag byte, which Decode reads
    // and then stops at the end of input.
    out_.insert(out_.end(), group, group + fill);
    return out_;
  }

  // Stops quietly wherever the input ends, even inside a flag group or between the two bytes of a
  // match.
  static std::vector<std::uint8_t> Decode(std::span<const std::uint8_t> in) {
    std::vector<std::uint8_t> out;
    std::uint8_t ring[N] = {};
    int r = N - F;
    unsigned flags = 0;
    std::size_t pos = 0;
    for (;;) {
      flags >>= 1;
      // The 0xFF00 guard bits count the items left: after eight shifts the high byte is zero and
      // the next byte is taken as flags.
      if ((flags & 0xFF00) == 0) {
        if (pos >= in.size()) break;
        flags = in[pos++] | 0xFF00u;
      }
      if (pos >= in.size()) break;
      const int c = in[pos++];
      if (flags & 1) {
        out.push_back(static_cast<std::uint8_t>(c));
        ring[r] = static_cast<std::uint8_t>(c);
        r = (r + 1) & (N - 1);
        continue;
      }
      if (pos >= in.size()) break;
      const int d = in[pos++];
      const int p = c | ((d & 0xF0) << 4);
      const int n = (d & 0x0F) + kThreshold + 1;
      // Reading and writing the same ring lets a match overlap its own output, so a position just
      // behind r repeats a short run.
      for (int k = 0; k < n; ++k) {
        const std::uint8_t x = ring[(p + k) & (N - 1)];
        out.push_back(x);
        ring[r] = x;
        r = (r + 1) & (N - 1);
      }
    }
    return out;
  }

  // How many InsertNode calls in the last Encode searched 30 or more steps and splayed.
  long splays() const { return splays_; }
  // Requests for a byte after the input ended: each one is a read of 0 bytes.
  long end_reads() const { return end_reads_; }

 private:
  // Walks the tree under key[0]'s root, comparing up to F bytes at each node, and leaves the
  // longest match seen in match_position_ and match_length_.
  void InsertNode(int r) {
    int cmp = 1;
    const std::uint8_t* key = &ring_[r];
    int p = N + 1 + key[0];
    rson_[r] = lson_[r] = NIL;
    match_length_ = 0;
    int steps = 0;
    for (;;) {
      ++steps;
      if (cmp >= 0) {
        if (rson_[p] != NIL) {
          p = rson_[p];
        } else {
          rson_[p] = r;
          dad_[r] = p;
          break;
        }
      } else {
        if (lson_[p] != NIL) {
          p = lson_[p];
        } else {
          lson_[p] = r;
          dad_[r] = p;
          break;
        }
      }
      int i;
      for (i = 1; i < F; ++i) {
        if ((cmp = key[i] - ring_[p + i]) != 0) break;
      }
      if (i > match_length_) {
        match_position_ = p;
        // A full F-byte match: r takes p's place in the tree and p is detached, so only the newer
        // of two equal strings is kept.
        if ((match_length_ = i) >= F) {
          dad_[r] = dad_[p];
          lson_[r] = lson_[p];
          rson_[r] = rson_[p];
          dad_[lson_[p]] = r;
          dad_[rson_[p]] = r;
          if (rson_[dad_[p]] == p) {
            rson_[dad_[p]] = r;
          } else {
            lson_[dad_[p]] = r;
          }
          dad_[p] = NIL;
          break;
        }
      }
    }
    // A deep search moves r upward so that repeated keys are found in fewer steps.
    if (steps >= 30) {
      Splay(r);
      ++splays_;
    }
  }

  // Unlinks p, replacing it with its single child or, when it has two, with the rightmost node of
  // its left subtree.
  void DeleteNode(int p) {
    if (dad_[p] == NIL) return;
    int q;
    if (rson_[p] == NIL) {
      q = lson_[p];
    } else if (lson_[p] == NIL) {
      q = rson_[p];
    } else {
      q = lson_[p];
      if (rson_[q] != NIL) {
        do {
          q = rson_[q];
        } while (rson_[q] != NIL);
        rson_[dad_[q]] = lson_[q];
        dad_[lson_[q]] = dad_[q];
        lson_[q] = lson_[p];
        dad_[lson_[p]] = q;
      }
      rson_[q] = rson_[p];
      dad_[rson_[p]] = q;
    }
    dad_[q] = dad_[p];
    if (rson_[dad_[p]] == p) {
      rson_[dad_[p]] = q;
    } else {
      lson_[dad_[p]] = q;
    }
    dad_[p] = NIL;
  }

  // Rotates x upward until its parent is a root node (index above NIL).
  void Splay(int x) {
    for (;;) {
      const int p = dad_[x];
      if (p > NIL) return;
      const int g = dad_[p];
      // The parent hangs straight under a root: one rotation makes x the root's right child and
      // ends the splay.
      if (g > NIL) {
        int moved;
        if (lson_[p] == x) {
          moved = rson_[x];
          lson_[p] = moved;
          rson_[x] = p;
        } else {
          moved = lson_[x];
          rson_[p] = moved;
          lson_[x] = p;
        }
        rson_[g] = x;
        dad_[moved] = p;
        dad_[p] = x;
        dad_[x] = g;
        return;
      }
      const int gg = dad_[g];
      if (lson_[p] == x && lson_[g] == p) {
        lson_[g] = rson_[p];
        dad_[lson_[g]] = g;
        lson_[p] = rson_[x];
        dad_[lson_[p]] = p;
        rson_[p] = g;
        rson_[x] = p;
        dad_[g] = p;
        dad_[p] = x;
      } else if (rson_[p] == x && rson_[g] == p) {
        rson_[g] = lson_[p];
        dad_[rson_[g]] = g;
        rson_[p] = lson_[x];
        dad_[rson_[p]] = p;
        lson_[p] = g;
        lson_[x] = p;
        dad_[g] = p;
        dad_[p] = x;
      } else if (rson_[p] == x) {  // p is the left child of g
        lson_[g] = rson_[x];
        dad_[lson_[g]] = g;
        rson_[p] = lson_[x];
        dad_[rson_[p]] = p;
        rson_[x] = g;
        lson_[x] = p;
        dad_[p] = x;
        dad_[g] = x;
      } else {
        rson_[g] = lson_[x];
        dad_[rson_[g]] = g;
        lson_[p] = rson_[x];
        dad_[lson_[p]] = p;
        lson_[x] = g;
        rson_[x] = p;
        dad_[p] = x;
        dad_[g] = x;
      }
      if (gg > NIL) {
        rson_[gg] = x;
      } else if (lson_[gg] == g) {
        lson_[gg] = x;
      } else {
        rson_[gg] = x;
      }
      dad_[x] = gg;
    }
  }

  std::uint8_t ring_[N + F - 1] = {};
  int lson_[N + 1] = {};
  // Index N plus the 256 roots past it.
  int rson_[N + 257] = {};
  int dad_[N + 1] = {};
  int match_position_ = 0;
  int match_length_ = 0;
  long splays_ = 0;
  long end_reads_ = 0;
  std::vector<std::uint8_t> out_;
};

}  // namespace pelnix::lz::reference
