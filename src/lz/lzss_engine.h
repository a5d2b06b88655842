// The LZSS engine: a 4,096-byte ring, matches of 3 to 18 bytes, items grouped
// by eight behind a flag byte. It knows nothing of files: it pulls input and
// pushes output in blocks of 32,000 bytes through the two block procedures.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

namespace pelnix::lz {

class LZSSEngine {
 public:
  static constexpr int kWindowSize = 4096;  // N
  static constexpr int kLongestMatch = 18;  // F
  static constexpr int kThreshold = 2;      // matches this long go as literals
  static constexpr int kNil = kWindowSize;  // no node
  static constexpr int kBlockSize = 32000;  // input and output buffers
  static constexpr int kSplayDepth = 30;    // search steps that trigger a splay
  static constexpr int kStartPosition = kWindowSize - kLongestMatch;

  // Fills the buffer (kBlockSize bytes) and returns the bytes placed, 0 at the end.
  using ReadProc = std::function<std::int32_t(std::uint8_t* buffer)>;
  // Writes `count` bytes; the engine ignores the result.
  using WriteProc = std::function<std::int32_t(const std::uint8_t* buffer, std::int32_t count)>;

  LZSSEngine();
  ~LZSSEngine();
  LZSSEngine(const LZSSEngine&) = delete;
  LZSSEngine& operator=(const LZSSEngine&) = delete;

  ReadProc LZReadProc;
  WriteProc LZWriteProc;

  bool AllocLZBuffers();
  void FreeLZBuffers();
  bool BuffersAllocated() const { return allocated_; }

  // Both need allocated buffers.
  void PrepareDecode();
  void PrepareEncode();
  void LZDecode();
  void LZEncode();

  // Splay steps run by the last LZEncode.
  std::int64_t SplayCount() const { return splay_count_; }

 private:
  int GetByte() {
    if (in_pos_ >= in_count_ && !FillInput()) return -1;
    return in_[in_pos_++];
  }
  bool FillInput();
  void PutBytes(const std::uint8_t* bytes, int count);
  void FlushOutputBlock();
  void WriteRest();

  void InitTree();
  struct Search;
  void SearchStart(Search& a, unsigned r);
  void SearchStep(Search& a);
  void SearchFinish(Search& a);
  struct Match {
    int length;
    int position;
  };
  struct Group;
  Match InsertNode(int r);
  std::pair<Match, Match> InsertNodePair(int r1, int r2, bool same_tree, int late_delete);
  void WriteRingByteOnly(int& s, int c);
  int SendItem(Group& group, int r, Match match, int len);
  void WriteRingByte(int& s, int c);
  void ReplaceNode(unsigned p, unsigned r);
  void DeleteNode(int p);
  void SplayNode(int x);
  bool DecodeGroupSlow();

  bool allocated_ = false;
  std::unique_ptr<std::uint8_t[]> in_;
  // Decoding keeps the last kWindowSize output bytes in front of the block,
  // so that references copy straight from the output history.
  std::unique_ptr<std::uint8_t[]> out_mem_;
  // The work area: the ring (with 17 bytes mirroring its start while encoding)
  // and the tree links.
  std::unique_ptr<std::uint8_t[]> ring_;
  // Both links of a node side by side, [0] left and [1] right: the search loads
  // them together.
  std::unique_ptr<std::uint16_t[][2]> child_;
  std::unique_ptr<std::uint16_t[]> parent_;
  std::uint8_t* out_ = nullptr;  // the output block inside out_mem_
  int in_pos_ = 0;
  int in_count_ = 0;
  int out_pos_ = 0;
  int block_r_ = kStartPosition;  // ring position of out_[0]

  std::int64_t splay_count_ = 0;
};

}  // namespace pelnix::lz
