// The match finder of LZSSEngine: binary search trees of ring strings, one
// per first byte, with a splay step after deep searches.
#include <bit>
#include <cstring>

#include "lz/lzss_engine.h"

namespace pelnix::lz {

namespace {

constexpr int N = LZSSEngine::kWindowSize;
constexpr int F = LZSSEngine::kLongestMatch;
constexpr int NIL = LZSSEngine::kNil;
constexpr int kRootBase = N + 1;  // root of byte c: right link of slot kRootBase + c
// Behind the root slots: a slot that takes link writes meant for nothing,
// and one whose links stay NIL (a walk down from it ends at once).
constexpr unsigned kScratch = kRootBase + 256;
constexpr unsigned kStop = kScratch + 1;
constexpr unsigned L = 0;
constexpr unsigned R = 1;

// The first differing byte of two loaded words is their lowest differing byte.
static_assert(std::endian::native == std::endian::little);

inline std::uint64_t Load64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

inline std::uint32_t LoadLinks(const std::uint16_t* pair) {
  std::uint32_t v;
  std::memcpy(&v, pair, sizeof v);
  return v;  // left in the low half, right in the high half
}

// The comparison of two strings of one tree (byte 0 is equal): returns
// i * 2 + (1 when the key is not smaller), i being the count of equal
// leading bytes, 18 at most.
int CompareStrings(const std::uint8_t* key, const std::uint8_t* q) {
  const std::uint64_t k1 = Load64(key + 1);
  const std::uint64_t w1 = Load64(q + 1);
  if (const std::uint64_t x1 = k1 ^ w1; x1 != 0) {
    return ((1 + __builtin_ctzll(x1) / 8) << 1) |
           static_cast<int>(__builtin_bswap64(k1) > __builtin_bswap64(w1));
  }
  const std::uint64_t k2 = Load64(key + 9);
  const std::uint64_t w2 = Load64(q + 9);
  if (const std::uint64_t x2 = k2 ^ w2; x2 != 0) {
    return ((9 + __builtin_ctzll(x2) / 8) << 1) |
           static_cast<int>(__builtin_bswap64(k2) > __builtin_bswap64(w2));
  }
  return ((key[17] == q[17] ? 18 : 17) << 1) | static_cast<int>(key[17] >= q[17]);
}

// The rare comparison that gets past byte 8: returns i * 2 + (1 when the key
// is not smaller), i being the count of equal leading bytes (bytes 0..8 are).
// Kept out of line so that the search loop keeps its registers.
[[gnu::noinline]] int CompareTail(const std::uint8_t* key, const std::uint8_t* q) {
  const std::uint64_t k2 = Load64(key + 9);
  const std::uint64_t w2 = Load64(q + 9);
  if (const std::uint64_t x2 = k2 ^ w2; x2 != 0) {
    return ((9 + __builtin_ctzll(x2) / 8) << 1) |
           static_cast<int>(__builtin_bswap64(k2) > __builtin_bswap64(w2));
  }
  return ((key[17] == q[17] ? 18 : 17) << 1) | static_cast<int>(key[17] >= q[17]);
}

// When key > node (unsigned): the right child's word, links, number and
// direction replace the left child's. One comparison feeds three conditional
// moves; written out for x86-64 because compilers turn the selection into a
// branch, and this one is a coin flip on the search's critical path.
inline void PickRightIfAbove(std::uint64_t key, std::uint64_t node, std::uint64_t w_right,
                             std::uint32_t links_right, unsigned right, std::uint64_t& w,
                             std::uint32_t& links, unsigned& next, unsigned& dir) {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  unsigned char above = 0;
  asm("cmp %[node], %[key]\n\t"
      "cmova %[w_right], %[w]\n\t"
      "cmova %[links_right], %[links]\n\t"
      "cmova %[right], %[next]\n\t"
      "seta %[above]"
      : [w] "+r"(w), [links] "+r"(links), [next] "+r"(next), [above] "+q"(above)
      : [key] "r"(key), [node] "r"(node), [w_right] "rm"(w_right), [links_right] "rm"(links_right),
        [right] "rm"(right)
      : "cc");
  dir = above;
#else
  if (key > node) {
    w = w_right;
    links = links_right;
    next = right;
    dir = R;
  }
#endif
}

inline void Opaque(unsigned& v) {
#if defined(__GNUC__) || defined(__clang__)
  asm("" : "+r"(v));
#endif
}

// `yes` when mask is all ones, `no` when it is 0.
inline unsigned Select(unsigned mask, unsigned yes, unsigned no) {
  return no ^ ((no ^ yes) & mask);
}

inline std::uint16_t U16(unsigned v) {
  return static_cast<std::uint16_t>(v);
}

}  // namespace

void LZSSEngine::InitTree() {
  for (int i = kRootBase; i < kRootBase + 256; ++i) child_[i][R] = NIL;
  for (int i = 0; i <= N; ++i) parent_[i] = NIL;
  child_[kStop][L] = child_[kStop][R] = NIL;
}

// One search of InsertNode: the string r walks down the tree of its first
// byte. Kept in a plain struct so that two searches can run interleaved.
struct LZSSEngine::Search {
  std::uint64_t k1;        // bytes 1..8 of the string r
  std::uint64_t k1_order;  // the same, ordered like the bytes
  unsigned r;
  unsigned p;           // the node being compared (or the slot to link under)
  std::uint64_t w;      // bytes 1..8 of p's string
  std::uint32_t links;  // p's links
  unsigned best;        // length << 16 | position of the longest match so far
  int steps;
  unsigned dir;
  bool done;
  bool replaced;
};

inline void LZSSEngine::SearchStart(Search& a, unsigned r) {
  std::uint16_t(*const child)[2] = child_.get();
  const std::uint8_t* const ring = ring_.get();
  a.r = r;
  a.k1 = Load64(ring + r + 1);
  a.k1_order = __builtin_bswap64(a.k1);
  a.best = 0;
  a.steps = 1;
  a.dir = R;
  a.replaced = false;
  child[r][L] = child[r][R] = NIL;
  const unsigned root_slot = kRootBase + ring[r];
  const unsigned next = child[root_slot][R];
  a.done = next == NIL;
  a.p = a.done ? root_slot : next;
  a.w = Load64(ring + next + 1);
  a.links = LoadLinks(child[next]);
}

// Compares the string with node p, then moves to the child it picks. The
// first eight string bytes and the links of both children are loaded before
// the comparison picks one, and the pick is arithmetic rather than a branch:
// the comparison is a coin flip, and each step then waits only for it.
// Nineteen comparisons in twenty end within the first eight bytes.
inline void LZSSEngine::SearchStep(Search& a) {
  std::uint16_t(*const child)[2] = child_.get();
  const std::uint8_t* const ring = ring_.get();
  const unsigned p = a.p;
  const unsigned left = a.links & 0xFFFF;
  const unsigned right = a.links >> 16;
  const std::uint64_t w_left = Load64(ring + left + 1);
  const std::uint64_t w_right = Load64(ring + right + 1);
  const std::uint32_t links_left = LoadLinks(child[left]);
  const std::uint32_t links_right = LoadLinks(child[right]);
  const std::uint64_t x1 = a.k1 ^ a.w;
  unsigned i;
  unsigned next = left;
  unsigned dir = L;
  std::uint64_t w = w_left;
  std::uint32_t links = links_left;
  if (x1 != 0) [[likely]] {
    i = 1 + static_cast<unsigned>(__builtin_ctzll(x1)) / 8;
    PickRightIfAbove(a.k1_order, __builtin_bswap64(a.w), w_right, links_right, right, w, links,
                     next, dir);
  } else {
    const int packed = CompareTail(ring + a.r, ring + p);
    i = static_cast<unsigned>(packed >> 1);
    if (i >= F) {
      // SearchFinish puts r in p's place: nothing changes the tree while
      // searches run.
      a.best = i << 16 | p;
      a.done = true;
      a.replaced = true;
      return;
    }
    // The same pick, from the long comparison.
    PickRightIfAbove(static_cast<std::uint64_t>(packed & 1), 0, w_right, links_right, right, w,
                     links, next, dir);
  }
  // (i << 16 | p) > (best | 0xFFFF) exactly when i is longer than the best.
  const unsigned candidate = i << 16 | p;
  a.best = candidate > (a.best | 0xFFFF) ? candidate : a.best;
  ++a.steps;
  if (next == NIL) {
    a.dir = dir;
    a.done = true;
    return;
  }
  a.p = next;
  a.w = w;
  a.links = links;
}

inline void LZSSEngine::SearchFinish(Search& a) {
  if (a.replaced) {
    ReplaceNode(a.p, a.r);
  } else {
    child_[a.p][a.dir] = U16(a.r);
    parent_[a.r] = U16(a.p);
  }
  if (a.steps >= kSplayDepth) {
    SplayNode(static_cast<int>(a.r));
    ++splay_count_;
  }
}

LZSSEngine::Match LZSSEngine::InsertNode(int r) {
  Search a;
  SearchStart(a, static_cast<unsigned>(r));
  while (!a.done) SearchStep(a);
  SearchFinish(a);
  return {static_cast<int>(a.best >> 16), static_cast<int>(a.best & 0xFFFF)};
}

// Two insertions run interleaved, so that the two chains of dependent loads
// overlap. In different trees they commute. In one tree (r2 = r1 + 1 with the
// same first byte, as in runs of one character) both search the tree as it
// was before r1; r1's insertion changes only what r2 finds where r1 went:
// - r1 replaced a node p: r2 finds r1 in p's place and compares alike (their
//   first 18 bytes are equal), so p is read as r1 in r2's results;
// - r1 became a leaf: r2 ends where r1 went only if r2's path leads there,
//   and then has one more comparison, with r1.
// A splay after r1's search reshapes the tree, and r2 searches again.
// `late_delete` (or -1): the second step's deletion, when it is in r1's tree
// and not in r2's; it then follows r1's insertion as in the plain order.
std::pair<LZSSEngine::Match, LZSSEngine::Match> LZSSEngine::InsertNodePair(int r1, int r2,
                                                                           bool same_tree,
                                                                           int late_delete) {
  Search a;
  Search b;
  SearchStart(a, static_cast<unsigned>(r1));
  SearchStart(b, static_cast<unsigned>(r2));
  while (!a.done && !b.done) {
    SearchStep(a);
    SearchStep(b);
  }
  while (!a.done) SearchStep(a);
  while (!b.done) SearchStep(b);
  const std::int64_t splays = splay_count_;
  SearchFinish(a);
  if (late_delete >= 0) DeleteNode(late_delete);
  if (same_tree) {
    if (splay_count_ != splays) {
      SearchStart(b, static_cast<unsigned>(r2));
      while (!b.done) SearchStep(b);
    } else if (a.replaced) {
      if ((b.best & 0xFFFF) == a.p) b.best = (b.best & ~0xFFFFu) | a.r;
      if (b.p == a.p) b.p = a.r;
    } else if (!b.replaced && b.p == a.p && b.dir == a.dir) {
      const std::uint8_t* const ring = ring_.get();
      const int packed = CompareStrings(ring + b.r, ring + a.r);
      const unsigned i = static_cast<unsigned>(packed >> 1);
      const unsigned candidate = i << 16 | a.r;
      b.best = candidate > (b.best | 0xFFFF) ? candidate : b.best;
      b.p = a.r;
      if (i >= F) {
        b.replaced = true;
      } else {
        ++b.steps;
        b.dir = (packed & 1) ? R : L;
      }
    }
  }
  SearchFinish(b);
  return {{static_cast<int>(a.best >> 16), static_cast<int>(a.best & 0xFFFF)},
          {static_cast<int>(b.best >> 16), static_cast<int>(b.best & 0xFFFF)}};
}

// The newer string r takes the place of the equal string p in the tree.
void LZSSEngine::ReplaceNode(unsigned p, unsigned r) {
  std::uint16_t(*const child)[2] = child_.get();
  std::uint16_t* const parent = parent_.get();
  const unsigned up = parent[p];
  parent[r] = U16(up);
  child[r][L] = child[p][L];
  child[r][R] = child[p][R];
  parent[child[p][L]] = U16(r);
  parent[child[p][R]] = U16(r);
  if (child[up][R] == p) {
    child[up][R] = U16(r);
  } else {
    child[up][L] = U16(r);
  }
  parent[p] = NIL;
}

// Which case a deletion hits, and how far the walk to p's predecessor goes,
// are close to coin flips; as branches they cost more than the deletion's
// work. So the cases are worked out by masks: the first two steps of the walk
// are conditional moves (longer walks take a loop), and the link writes that a
// case does not make go to a scratch slot.
void LZSSEngine::DeleteNode(int p) {
  std::uint16_t(*const child)[2] = child_.get();
  std::uint16_t* const parent = parent_.get();
  const unsigned up = parent[p];
  if (up == NIL) return;
  const unsigned left = child[p][L];
  const unsigned right = child[p][R];
  // All ones when left is NIL / when p has two children. The empty asm hides
  // the masks' origin: compilers would branch on them again.
  unsigned left_nil = 0u - static_cast<unsigned>(left == NIL);
  unsigned both = 0u - (static_cast<unsigned>(left != NIL) & static_cast<unsigned>(right != NIL));
  Opaque(left_nil);
  Opaque(both);
  // With two children: the last node down the right links from left, the
  // walk starting from a slot whose right link is NIL otherwise.
  unsigned last = Select(both, left, kStop);
  for (int k = 0; k < 2; ++k) {
    const unsigned down = child[last][R];
    unsigned more = 0u - static_cast<unsigned>(down != NIL);
    Opaque(more);
    last = Select(more, down, last);
  }
  while (child[last][R] != NIL) [[unlikely]] last = child[last][R];
  unsigned walked = both & (0u - static_cast<unsigned>(last != left));
  Opaque(walked);
  const unsigned q = Select(both, last, Select(left_nil, right, left));
  // The walk's end leaves its place to its left child and takes p's left.
  const unsigned last_up = parent[last];
  const unsigned last_left = child[last][L];
  child[Select(walked, last_up, kScratch)][R] = U16(last_left);
  parent[Select(walked, last_left, kScratch)] = U16(last_up);
  child[Select(walked, q, kScratch)][L] = U16(left);
  parent[Select(walked, left, kScratch)] = U16(q);
  // With two children q takes p's right.
  child[Select(both, q, kScratch)][R] = U16(right);
  parent[Select(both, right, kScratch)] = U16(q);
  parent[q] = U16(up);
  // The side of p under its parent, as an index rather than a branch.
  child[up][child[up][R] == static_cast<unsigned>(p) ? R : L] = U16(q);
  parent[p] = NIL;
}

void LZSSEngine::SplayNode(int node) {
  std::uint16_t(*const child)[2] = child_.get();
  std::uint16_t* const parent = parent_.get();
  const unsigned x = static_cast<unsigned>(node);
  for (;;) {
    const unsigned p = parent[x];
    if (p > NIL) return;  // x is the root
    const unsigned g = parent[p];
    // a: the side of x under p; the rotations below are written for x on side a.
    const unsigned a = child[p][L] == x ? L : R;
    const unsigned b = 1 - a;
    if (g > NIL) {
      // p is the root: one rotation.
      const unsigned moved = child[x][b];
      child[p][a] = U16(moved);
      child[x][b] = U16(p);
      child[g][R] = U16(x);
      parent[moved] = U16(p);
      parent[p] = U16(x);
      parent[x] = U16(g);
      return;
    }
    const unsigned great = parent[g];
    if (child[g][a] == p) {
      // x and p on the same side.
      child[g][a] = child[p][b];
      parent[child[g][a]] = U16(g);
      child[p][a] = child[x][b];
      parent[child[p][a]] = U16(p);
      child[p][b] = U16(g);
      child[x][b] = U16(p);
      parent[g] = U16(p);
      parent[p] = U16(x);
    } else {
      // x on side a of p, p on side b of g.
      child[g][b] = child[x][a];
      parent[child[g][b]] = U16(g);
      child[p][a] = child[x][b];
      parent[child[p][a]] = U16(p);
      child[x][a] = U16(g);
      child[x][b] = U16(p);
      parent[p] = U16(x);
      parent[g] = U16(x);
    }
    // A root slot (above NIL) keeps its root in the right link.
    if (great > NIL) {  // NOLINT(bugprone-branch-clone)
      child[great][R] = U16(x);
    } else if (child[great][L] == g) {
      child[great][L] = U16(x);
    } else {
      child[great][R] = U16(x);
    }
    parent[x] = U16(great);
  }
}

}  // namespace pelnix::lz
