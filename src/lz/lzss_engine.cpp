// Buffers, block input and output, and the decoder of LZSSEngine.
#include "lz/lzss_engine.h"

#include <cstring>
#include <new>

namespace pelnix::lz {

namespace {

constexpr int kRingBytes = LZSSEngine::kWindowSize + LZSSEngine::kLongestMatch - 1;
// The search also loads the bytes of NIL's would-be string (position N).
constexpr int kRingAlloc = kRingBytes + LZSSEngine::kLongestMatch;
// Nodes 0..N (N is NIL) followed by the 256 root slots, whose right links hold
// the roots, and two slots for the deletion (a scratch slot and a stop).
constexpr int kNodeSlots = LZSSEngine::kWindowSize + 1 + 256 + 2;
// The history in front of the output block, and room behind it for the decoder's
// whole-word copies.
constexpr int kHistoryBytes = LZSSEngine::kWindowSize;
constexpr int kOutSlack = 64;
// Literals are copied 18 bytes at a time from the input block.
constexpr int kInSlack = 32;
constexpr int kWindowMask = LZSSEngine::kWindowSize - 1;
// A full group: a flag byte and eight two-byte references of up to 18 bytes.
constexpr int kGroupInput = 1 + 8 * 2;
constexpr int kGroupOutput = 8 * LZSSEngine::kLongestMatch;

}  // namespace

LZSSEngine::LZSSEngine() = default;
LZSSEngine::~LZSSEngine() = default;

bool LZSSEngine::AllocLZBuffers() {
  if (allocated_) return true;
  in_.reset(new (std::nothrow) std::uint8_t[kBlockSize + kInSlack]());
  if (in_) out_mem_.reset(new (std::nothrow) std::uint8_t[kHistoryBytes + kBlockSize + kOutSlack]);
  if (out_mem_) ring_.reset(new (std::nothrow) std::uint8_t[kRingAlloc]);
  if (ring_) child_.reset(new (std::nothrow) std::uint16_t[kNodeSlots][2]);
  if (child_) parent_.reset(new (std::nothrow) std::uint16_t[kNodeSlots]);
  if (!parent_) {
    FreeLZBuffers();
    return false;
  }
  out_ = out_mem_.get() + kHistoryBytes;
  allocated_ = true;
  return true;
}

void LZSSEngine::FreeLZBuffers() {
  in_.reset();
  out_mem_.reset();
  ring_.reset();
  child_.reset();
  parent_.reset();
  out_ = nullptr;
  allocated_ = false;
}

void LZSSEngine::PrepareDecode() {
  in_pos_ = kBlockSize;
  in_count_ = kBlockSize;
  out_pos_ = 0;
  block_r_ = kStartPosition;
  std::memset(ring_.get(), 0, kRingAlloc);
  // The decoder's ring is the output history: never-written positions read as 0.
  std::memset(out_mem_.get(), 0, kHistoryBytes + kBlockSize + kOutSlack);
}

void LZSSEngine::PrepareEncode() {
  PrepareDecode();
  std::memset(child_.get(), 0, sizeof(std::uint16_t) * 2 * kNodeSlots);
  std::memset(parent_.get(), 0, sizeof(std::uint16_t) * kNodeSlots);
  splay_count_ = 0;
}

bool LZSSEngine::FillInput() {
  std::int32_t n = LZReadProc(in_.get());
  // A block procedure that claims more than the buffer holds gets no reads past it.
  if (n < 0) n = 0;
  if (n > kBlockSize) n = kBlockSize;
  in_count_ = n;
  in_pos_ = 0;
  return n > 0;
}

void LZSSEngine::FlushOutputBlock() {
  LZWriteProc(out_, kBlockSize);
  std::memcpy(out_ - kHistoryBytes, out_ + kBlockSize - kHistoryBytes, kHistoryBytes);
  out_pos_ = 0;
  block_r_ = (block_r_ + kBlockSize) & kWindowMask;
}

void LZSSEngine::PutBytes(const std::uint8_t* bytes, int count) {
  if (out_pos_ + count < kBlockSize) {
    std::memcpy(out_ + out_pos_, bytes, static_cast<std::size_t>(count));
    out_pos_ += count;
    return;
  }
  for (int i = 0; i < count; ++i) {
    out_[out_pos_++] = bytes[i];
    if (out_pos_ == kBlockSize) FlushOutputBlock();
  }
}

void LZSSEngine::WriteRest() {
  LZWriteProc(out_, out_pos_);
}

// One group byte by byte, for the ends of the input and output blocks.
// Returns false at the end of the input.
bool LZSSEngine::DecodeGroupSlow() {
  int flags = GetByte();
  if (flags < 0) return false;
  for (int k = 0; k < 8; ++k, flags >>= 1) {
    const int c = GetByte();
    if (c < 0) return false;
    if (flags & 1) {
      out_[out_pos_++] = static_cast<std::uint8_t>(c);
      if (out_pos_ == kBlockSize) FlushOutputBlock();
      continue;
    }
    const int d = GetByte();
    if (d < 0) return false;  // half a reference is dropped
    const int p = c | ((d & 0xF0) << 4);
    const int n = (d & 0x0F) + kThreshold + 1;
    // Distance back from the current ring position, 1 to N; the bytes are
    // copied one at a time so that a reference may cover its own output.
    const int back = ((block_r_ + out_pos_ - p - 1) & kWindowMask) + 1;
    for (int k2 = 0; k2 < n; ++k2) {
      out_[out_pos_] = out_[out_pos_ - back];
      if (++out_pos_ == kBlockSize) FlushOutputBlock();
    }
  }
  return true;
}

void LZSSEngine::LZDecode() {
  for (;;) {
    // Whole groups that fit both blocks go through without bounds checks.
    // Locals throughout: stores through the output pointer could otherwise
    // alias the members and force them to be read again for every item.
    const std::uint8_t* const in = in_.get();
    std::uint8_t* const out = out_;
    int in_pos = in_pos_;
    int out_pos = out_pos_;
    const int in_count = in_count_;
    // Ring position of out[i] is (ring_base + i) & mask.
    const int ring_base = block_r_;
    while (in_count - in_pos >= kGroupInput && out_pos <= kBlockSize - kGroupOutput) {
      const std::uint8_t* ip = in + in_pos;
      std::uint8_t* op = out + out_pos;
      unsigned flags = *ip++;
      for (int k = 0; k < 8; ++k, flags >>= 1) {
        // Both readings of the item are worked out and one is kept: whether
        // it is a literal is a coin flip, too costly as a branch.
        const std::uintptr_t literal = flags & 1;
        const unsigned c = ip[0];
        const unsigned d = ip[1];
        const int p = static_cast<int>(c | ((d & 0xF0) << 4));
        const int n = static_cast<int>(d & 0x0F) + kThreshold + 1;
        const int back = ((ring_base + static_cast<int>(op - out) - p - 1) & kWindowMask) + 1;
        const std::uintptr_t mask = 0 - literal;
        const auto ref_src = reinterpret_cast<std::uintptr_t>(op - back);
        const auto lit_src = reinterpret_cast<std::uintptr_t>(ip);
        // The select on the addresses is the point: no branch on the flag.
        const auto* src =
            // NOLINTNEXTLINE(performance-no-int-to-ptr)
            reinterpret_cast<const std::uint8_t*>(ref_src ^ ((ref_src ^ lit_src) & mask));
        const int length = n ^ ((n ^ 1) & static_cast<int>(mask));
        ip += 2 - literal;
        if ((back >= kLongestMatch) | (literal != 0)) [[likely]] {
          // No overlap with its own output: 18 bytes at once. Bytes past the
          // item's end are rewritten by the next items before anything reads
          // them; the input block has slack for literals near its end.
          std::memcpy(op, src, kLongestMatch);
        } else {
          for (int i = 0; i < n; ++i) op[i] = src[i];
        }
        op += length;
      }
      in_pos = static_cast<int>(ip - in);
      out_pos = static_cast<int>(op - out);
    }
    in_pos_ = in_pos;
    out_pos_ = out_pos;
    // A whole group may end exactly at the block's end; the slow path only
    // flushes after its own writes.
    if (out_pos_ == kBlockSize) FlushOutputBlock();
    if (!DecodeGroupSlow()) break;
  }
  WriteRest();
}

}  // namespace pelnix::lz
