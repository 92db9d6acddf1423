#include "calvorexLS/detail_texts.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <new>

namespace Calvorex {

// zlib's streams and the last blocks inflated. The deflater lives while
// texts are added (its state is ~260 KiB, made once rather than per block);
// the inflater while they are read. Raw deflate, fastest level: no header
// and no checksum, since the blocks never leave the process.
struct DetailTexts::Codec {
  static constexpr uint32_t kNone = std::numeric_limits<uint32_t>::max();
  // Enough for the texts of one kind read by a few queries one after
  // another (each sorted by id), whose blocks are then asked for in turns.
  static constexpr size_t kSlots = 4;
  struct Slot {
    uint32_t block = kNone;
    uint64_t used = 0;
    std::string texts;
  };

  z_stream deflater{};
  bool deflating = false;
  z_stream inflater{};
  bool inflating = false;
  std::array<Slot, kSlots> slots;
  uint64_t clock = 0;
  size_t inflated = 0;  // blocks inflated so far

  ~Codec() {
    EndDeflate();
    if (inflating) inflateEnd(&inflater);
  }

  void EndDeflate() {
    if (deflating) deflateEnd(&deflater);
    deflating = false;
  }

  // The texts deflated, or empty where that fails or saves nothing.
  std::string Deflate(const std::string& texts) {
    if (!deflating) {
      if (deflateInit2(&deflater, Z_BEST_SPEED, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return {};
      deflating = true;
    }
    if (deflateReset(&deflater) != Z_OK) return {};
    std::string out(deflateBound(&deflater, texts.size()), '\0');
    deflater.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(texts.data()));
    deflater.avail_in = static_cast<uInt>(texts.size());
    deflater.next_out = reinterpret_cast<Bytef*>(out.data());
    deflater.avail_out = static_cast<uInt>(out.size());
    if (deflate(&deflater, Z_FINISH) != Z_STREAM_END || deflater.total_out >= texts.size()) return {};
    return std::string(out.data(), deflater.total_out);  // exactly its size: it is held
  }

  // Inflates block into out (raw_size bytes). Fails only where memory is out.
  void Inflate(const Block& block, std::string& out) {
    if (!inflating) {
      if (inflateInit2(&inflater, -15) != Z_OK) throw std::bad_alloc();
      inflating = true;
    }
    out.resize(block.raw_size);
    if (inflateReset(&inflater) != Z_OK) throw std::bad_alloc();
    inflater.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(block.bytes.data()));
    inflater.avail_in = static_cast<uInt>(block.bytes.size());
    inflater.next_out = reinterpret_cast<Bytef*>(out.data());
    inflater.avail_out = static_cast<uInt>(out.size());
    if (inflate(&inflater, Z_FINISH) != Z_STREAM_END || inflater.total_out != block.raw_size) throw std::bad_alloc();
    ++inflated;
  }
};

DetailTexts::DetailTexts() = default;
DetailTexts::~DetailTexts() = default;
DetailTexts::DetailTexts(DetailTexts&&) noexcept = default;
DetailTexts& DetailTexts::operator=(DetailTexts&&) noexcept = default;

void DetailTexts::Add(int64_t id, std::string_view text) {
  const size_t need = sizeof(uint32_t) + text.size();
  if (!open_.empty() && open_.size() + need > kBlock) CloseBlock();
  if (open_.capacity() < kBlock) open_.reserve(kBlock);
  index_.push_back(Span{id, static_cast<uint32_t>(blocks_.size()), static_cast<uint32_t>(open_.size())});
  const auto size = static_cast<uint32_t>(text.size());
  open_.append(reinterpret_cast<const char*>(&size), sizeof size);
  open_.append(text);
}

void DetailTexts::CloseBlock() {
  if (!codec_) codec_ = std::make_unique<Codec>();
  Block block;
  block.bytes = codec_->Deflate(open_);
  if (block.bytes.empty()) {
    block.bytes.assign(open_);  // kept as it is, at its size
  } else {
    block.raw_size = static_cast<uint32_t>(open_.size());
  }
  blocks_.push_back(std::move(block));
  open_.clear();
}

void DetailTexts::Seal() {
  if (!open_.empty()) CloseBlock();
  open_ = std::string();
  if (codec_) codec_->EndDeflate();
  std::stable_sort(index_.begin(), index_.end(), [](const Span& a, const Span& b) { return a.id < b.id; });
  index_.shrink_to_fit();
}

size_t DetailTexts::First(int64_t id) const {
  auto it = std::lower_bound(index_.begin(), index_.end(), id, [](const Span& s, int64_t v) { return s.id < v; });
  return static_cast<size_t>(it - index_.begin());
}

std::string_view DetailTexts::TextAt(size_t i) const {
  const Span& s = index_[i];
  const std::string& texts = Texts(s.block);
  uint32_t size;
  std::memcpy(&size, texts.data() + s.offset, sizeof size);
  return std::string_view(texts).substr(s.offset + sizeof size, size);
}

const std::string& DetailTexts::Texts(uint32_t block) const {
  const Block& b = blocks_[block];
  if (b.raw_size == 0) return b.bytes;
  Codec& c = *codec_;  // made when the block was closed
  Codec::Slot* oldest = &c.slots[0];
  for (Codec::Slot& slot : c.slots) {
    if (slot.block == block) {
      slot.used = ++c.clock;
      return slot.texts;
    }
    if (slot.used < oldest->used) oldest = &slot;
  }
  // Asked for out of order: every block would be inflated again and again.
  // Hold them inflated instead, as they came.
  if (c.inflated > blocks_.size() + 2 * Codec::kSlots) {
    InflateAll();
    return blocks_[block].bytes;
  }
  c.Inflate(b, oldest->texts);
  oldest->block = block;
  oldest->used = ++c.clock;
  return oldest->texts;
}

void DetailTexts::InflateAll() const {
  Codec& c = *codec_;
  for (Block& b : blocks_) {
    if (b.raw_size == 0) continue;
    std::string texts;
    c.Inflate(b, texts);
    b.bytes = std::move(texts);
    b.raw_size = 0;
  }
  for (Codec::Slot& slot : c.slots) slot = {};
}

size_t DetailTexts::HeldBytes() const {
  size_t n = open_.capacity() + index_.capacity() * sizeof(Span);
  for (const Block& b : blocks_) n += b.bytes.capacity();
  if (codec_) {
    for (const Codec::Slot& slot : codec_->slots) n += slot.texts.capacity();
  }
  return n;
}

}  // namespace Calvorex
