// Compact JSON with its record keys left out, for lists that wait in memory
// until their reply's status is known: a Writer given a KeyTable puts a
// token in place of each key a record writer gives it (Writer::QuotedKey)
// and of the comma before it, and a null after such a key goes into the
// token too; Expand writes the text back as the writer would have made it
// without the table. Record keys and nulls are most of a wide record's text;
// a token takes two or three bytes.
//
// A token is a mark (a control character, which the writer escapes inside
// strings, so it stands nowhere else in the text) and the key's number in
// one byte (numbers below 64) or two, each with its high bit set, so a token
// holds no control character but its mark (a caller may put other control
// characters between texts as separators). A table belongs to the texts
// written with it; one thread at a time.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace Calvorex::Json {

class KeyTable {
 public:
  static constexpr char kKey = '\x01';      // a key; its value follows
  static constexpr char kKeyNull = '\x03';  // a key with the value null

  // Appends the token of quoted (a quoted key with its quotes) to out. Keys
  // are told apart by their address first (record writers keep theirs for
  // the program's life) and checked by their text; false, and nothing
  // appended, when the table holds no place for it (the caller then writes
  // the key itself).
  bool Append(std::string& out, std::string_view quoted) {
    const auto addr = reinterpret_cast<uintptr_t>(quoted.data());
    // A record writes its keys in the same order every time: the key after
    // the last one is tried first.
    if (next_ < keys_.size() && addrs_[next_] == addr && keys_[next_] == quoted) {
      Put(out, static_cast<uint16_t>(next_));
      ++next_;
      return true;
    }
    size_t at = (addr >> 3) & (kSlots - 1);
    for (size_t probes = 0; probes < kSlots; ++probes, at = (at + 1) & (kSlots - 1)) {
      Slot& s = slots_[at];
      if (s.addr == addr) {
        if (keys_[s.index] != quoted) return false;  // another key at a reused address
        Put(out, s.index);
        next_ = s.index + size_t{1};
        return true;
      }
      if (s.addr == 0) {
        if (keys_.size() >= kMaxKeys) return false;
        s.addr = addr;
        s.index = static_cast<uint16_t>(keys_.size());
        keys_.emplace_back(quoted);
        addrs_.push_back(addr);
        pieces_.push_back("," + std::string(quoted) + ":null");
        Put(out, s.index);
        next_ = keys_.size();
        return true;
      }
    }
    return false;
  }

  // The token a key with the value null has in texts written with this
  // table; empty when the table has not numbered quoted.
  std::string NullToken(std::string_view quoted) const {
    for (size_t i = 0; i < keys_.size(); ++i) {
      if (keys_[i] != quoted) continue;
      std::string token;
      Put(token, static_cast<uint16_t>(i));
      token[0] = kKeyNull;
      return token;
    }
    return {};
  }

  // Turns the token that starts at out[at] into one of a key with the value null.
  static void MarkNull(std::string& out, size_t at) { out[at] = kKeyNull; }

  // Appends text (JSON written with this table) to out with each token
  // replaced by its comma (none where it opens an object or the text), its
  // key, a colon, and for kKeyNull null.
  void Expand(std::string& out, std::string_view text) const {
    // The pieces go through a buffer on the stack and into out in a few
    // large appends: a record has hundreds of short pieces.
    Staging staged(out);
    const char* const begin = text.data();
    const char* p = begin;
    const char* const end = p + text.size();
    while (p < end) {
      const char* mark = NextMark(p, end);
      staged.Put(p, static_cast<size_t>(mark - p));
      if (mark == end) return;
      size_t index, length;
      if (end - mark >= 2 && (mark[1] & 0x40)) {
        index = static_cast<unsigned char>(mark[1]) & 0x3F;
        length = 2;
      } else if (end - mark >= 3) {
        index = (static_cast<unsigned char>(mark[1]) & 0x3F) | (static_cast<size_t>(mark[2] & 0x7F) << 6);
        length = 3;
      } else {
        return;  // cut short: not written by Append
      }
      // ,"key":null in one piece, without the comma where the token opens
      // an object or the text, without the null for a value that follows.
      const bool comma = mark > begin && mark[-1] != '{';
      if (index < keys_.size()) {
        const std::string& piece = pieces_[index];
        const size_t from = comma ? 0 : 1, to = *mark == kKeyNull ? piece.size() : piece.size() - 4;
        staged.Put(piece.data() + from, to - from);
      } else {
        if (comma) staged.Put(",", 1);
        staged.Put(":", 1);
        if (*mark == kKeyNull) staged.Put("null", 4);
      }
      p = mark + length;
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
  static constexpr size_t kSlots = 4096;    // a power of two above kMaxKeys
  static constexpr size_t kMaxKeys = 2048;  // below 64 + 64 * 128 (two bytes)
  struct Slot {
    uintptr_t addr = 0;
    uint16_t index = 0;
  };
  // Bytes on their way into a string, gathered on the stack; the rest goes
  // in when it ends.
  class Staging {
   public:
    explicit Staging(std::string& out) : out_(out) {}
    ~Staging() { out_.append(buf_, used_); }
    Staging(const Staging&) = delete;
    Staging& operator=(const Staging&) = delete;
    void Put(const char* s, size_t n) {
      if (n > sizeof buf_ - used_) {
        out_.append(buf_, used_);
        used_ = 0;
        if (n > sizeof buf_) {
          out_.append(s, n);
          return;
        }
      }
      std::memcpy(buf_ + used_, s, n);
      used_ += n;
    }

   private:
    std::string& out_;
    size_t used_ = 0;
    char buf_[4096];
  };

  // 11xxxxxx for numbers below 64; 10xxxxxx 1xxxxxxx (low six bits first) above.
  static void Put(std::string& out, uint16_t index) {
    if (index < 64) {
      const char bytes[2] = {kKey, static_cast<char>(0xC0 | index)};
      out.append(bytes, 2);
      return;
    }
    const char bytes[3] = {kKey, static_cast<char>(0x80 | (index & 0x3F)), static_cast<char>(0x80 | (index >> 6))};
    out.append(bytes, 3);
  }

  // The first mark at or after p, or end. Eight bytes at a time where the
  // machine reads them least significant first: a byte below 4 is rare in
  // the text (the marks, the caller's separators), and any byte of a word
  // is told below 4 by one subtraction (the lowest one found is exact).
  static const char* NextMark(const char* p, const char* end) {
    if constexpr (std::endian::native == std::endian::little) {
      constexpr uint64_t kFours = 0x0404040404040404ULL, kHighs = 0x8080808080808080ULL;
      while (end - p >= 8) {
        uint64_t word;
        std::memcpy(&word, p, 8);
        const uint64_t low = (word - kFours) & ~word & kHighs;
        if (low == 0) {
          p += 8;
          continue;
        }
        p += std::countr_zero(low) / 8;
        if (*p == kKey || *p == kKeyNull) return p;
        ++p;  // another byte below 4
      }
    }
    while (p < end && *p != kKey && *p != kKeyNull) ++p;
    return p;
  }

  std::vector<Slot> slots_ = std::vector<Slot>(kSlots);
  std::vector<std::string> keys_;
  std::vector<uintptr_t> addrs_;     // each key's address, by number
  size_t next_ = 0;                  // the number tried first
  std::vector<std::string> pieces_;  // ,"key":null of each key, by number
};

}  // namespace Calvorex::Json
