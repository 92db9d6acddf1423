// Short texts by an integer id, held compressed until they are written.
// The detail list holds every asset's detail texts from the moment they are
// read until the reply writes them; deflated in blocks, they take a fifth
// to a tenth of their size. The texts are added in id order in the usual
// case (the readers sort by asset id) and asked for in id order (so are the
// entries), so each block is inflated once; where they come otherwise, the
// blocks are kept inflated after the first rounds of misses, as they were
// before, rather than inflated again and again.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace Calvorex {

// Texts are added on one thread; once Seal has ordered the index, ForEach
// may be called from one thread at a time (it keeps the last blocks it
// inflated).
class DetailTexts {
 public:
  DetailTexts();
  ~DetailTexts();
  DetailTexts(DetailTexts&&) noexcept;
  DetailTexts& operator=(DetailTexts&&) noexcept;

  void Add(int64_t id, std::string_view text);
  // Orders the index by id, texts of one id in the order added, and
  // compresses the last block. Call once every text is added.
  void Seal();
  bool Empty() const { return index_.empty(); }

  // Calls fn(std::string_view) with each text of id in the order added; a
  // text stays valid until fn returns. fn returns false to stop.
  template <class F>
  void ForEach(int64_t id, F&& fn) const {
    for (size_t i = First(id); i < index_.size() && index_[i].id == id; ++i) {
      if (!fn(TextAt(i))) return;
    }
  }

  // The bytes the texts take now (blocks as held, index); for tests and
  // benchmarks.
  size_t HeldBytes() const;

  // A block's texts are compressed when the block is full (about this many
  // bytes).
  static constexpr size_t kBlock = size_t{128} << 10;

 private:
  struct Span {
    int64_t id;
    uint32_t block, offset;  // where the text's length and bytes are
  };
  struct Block {
    std::string bytes;      // deflated, or the texts themselves
    uint32_t raw_size = 0;  // 0: bytes are the texts themselves
  };
  struct Codec;  // zlib's streams, made when first needed

  size_t First(int64_t id) const;
  std::string_view TextAt(size_t i) const;
  const std::string& Texts(uint32_t block) const;
  void CloseBlock();
  void InflateAll() const;

  mutable std::vector<Block> blocks_;
  std::string open_;  // the block being filled
  std::vector<Span> index_;
  mutable std::unique_ptr<Codec> codec_;
};

}  // namespace Calvorex
