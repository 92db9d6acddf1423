// Compact JSON with its record keys left out, for lists that wait in memory
// until their reply's status is known: a Writer given a KeyTable puts a mark
// and a two-byte number in place of each key a record writer gives it
// (Writer::QuotedKey), and Expand writes the text back with the keys. Record
// keys are most of a wide record's text; the numbers take three bytes each.
//
// The mark is a control character, which the writer escapes inside strings,
// so it stands nowhere else in the text; the number's two bytes have their
// high bit set, so they are never a control character either (a caller may
// put other control characters between texts as separators). A table belongs to the texts
// written with it; one thread at a time.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace Calvorex::Json {

class KeyTable {
 public:
  static constexpr char kMark = '\x01';

  // Appends the mark and the number of quoted (a quoted key with its quotes)
  // to out. Keys are told apart by their address first (record writers keep
  // theirs for the program's life) and checked by their text; false, and
  // nothing appended, when the table holds no place for it (the caller then
  // writes the key itself).
  bool Append(std::string& out, std::string_view quoted) {
    const auto addr = reinterpret_cast<uintptr_t>(quoted.data());
    size_t at = (addr >> 3) & (kSlots - 1);
    for (size_t probes = 0; probes < kSlots; ++probes, at = (at + 1) & (kSlots - 1)) {
      Slot& s = slots_[at];
      if (s.addr == addr) {
        if (keys_[s.index] != quoted) return false;  // another key at a reused address
        Put(out, s.index);
        return true;
      }
      if (s.addr == 0) {
        if (keys_.size() >= kMaxKeys) return false;
        s.addr = addr;
        s.index = static_cast<uint16_t>(keys_.size());
        keys_.emplace_back(quoted);
        Put(out, s.index);
        return true;
      }
    }
    return false;
  }

  // Appends text to out with each mark and its number replaced by the key
  // and a colon: the compact JSON a Writer without a table would have made.
  void Expand(std::string& out, std::string_view text) const {
    const char* p = text.data();
    const char* end = p + text.size();
    while (p < end) {
      const char* mark = static_cast<const char*>(std::memchr(p, kMark, static_cast<size_t>(end - p)));
      if (!mark) {
        out.append(p, static_cast<size_t>(end - p));
        return;
      }
      out.append(p, static_cast<size_t>(mark - p));
      if (end - mark < 3) return;  // cut short: not written by Append
      const auto index = static_cast<size_t>((static_cast<unsigned char>(mark[1]) & 0x7F) |
                                             (static_cast<unsigned char>(mark[2]) & 0x7F) << 7);
      if (index < keys_.size()) {
        out += keys_[index];
        out += ':';
      }
      p = mark + 3;
    }
  }

  // The text Expand makes of text, as a new string.
  std::string Expanded(std::string_view text) const {
    std::string out;
    out.reserve(text.size() * 3);
    Expand(out, text);
    return out;
  }

 private:
  static constexpr size_t kSlots = 4096;  // a power of two above kMaxKeys
  static constexpr size_t kMaxKeys = 2048;
  struct Slot {
    uintptr_t addr = 0;
    uint16_t index = 0;
  };
  static void Put(std::string& out, uint16_t index) {
    // Seven bits in each byte, the eighth set: never a control character.
    const char bytes[3] = {kMark, static_cast<char>(0x80 | (index & 0x7F)), static_cast<char>(0x80 | (index >> 7))};
    out.append(bytes, 3);
  }

  std::vector<Slot> slots_ = std::vector<Slot>(kSlots);
  std::vector<std::string> keys_;
};

}  // namespace Calvorex::Json
