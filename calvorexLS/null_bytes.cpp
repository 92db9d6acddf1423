/*
 * Turns bytes into padded Base64 text and back, and fills a NullBytes from a database cell or from
 * JSON. Both readers go through NullString first: a cell's bytes are moved over as they come,
 * while JSON text is decoded. Encoder and decoder work from the same alphabet, from which the
 * decoding table is built at compile time.
 */
#include "calvorexLS/null_bytes.hpp"

#include <array>
#include <cstdint>

namespace Calvorex {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// -1 marks a byte outside the alphabet. That includes "=", so the decoder has to deal with padding
// before it looks a byte up.
constexpr std::array<int8_t, 256> DecodeTable() {
  std::array<int8_t, 256> t{};
  for (auto& v : t) v = -1;
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
  return t;
}

}  // namespace

std::string Base64Encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    uint32_t v = static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) << 16 |
                 static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8 |
                 static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
    out += kAlphabet[v >> 6 & 63];
    out += kAlphabet[v & 63];
  }
  // One or two bytes remain, filled up with zero bits: "f" (0x66) gives the values 25 and 32, so
  // "Zg" and two "=".
  size_t rest = bytes.size() - i;
  if (rest > 0) {
    uint32_t v = static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
    if (rest == 2) v |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
    out += rest == 2 ? kAlphabet[v >> 6 & 63] : '=';
    out += '=';
  }
  return out;
}

// Empty text decodes to no bytes and is accepted. On false, out may already hold the groups before
// the bad one.
bool Base64Decode(std::string_view text, std::string& out) {
  static constexpr auto kTable = DecodeTable();
  out.clear();
  if (text.size() % 4 != 0) return false;
  for (size_t i = 0; i < text.size(); i += 4) {
    bool last = i + 4 == text.size();
    int pad = 0;
    uint32_t v = 0;
    for (size_t k = 0; k < 4; ++k) {
      unsigned char c = static_cast<unsigned char>(text[i + k]);
      // Only the last two places of the last group may be padding; an "=" elsewhere falls through
      // to the table and is refused.
      if (c == '=' && last && k >= 2) {
        ++pad;
        v <<= 6;
        continue;
      }
      if (pad > 0 || kTable[c] < 0) return false;  // nothing after padding
      v = v << 6 | static_cast<uint32_t>(kTable[c]);
    }
    out += static_cast<char>(v >> 16 & 0xFF);
    if (pad < 2) out += static_cast<char>(v >> 8 & 0xFF);
    if (pad < 1) out += static_cast<char>(v & 0xFF);
  }
  return true;
}

Error ReadCell(const Cell& cell, NullBytes& out) {
  NullString text;
  Error e = ReadCell(cell, text);
  out.Bytes = std::move(text.String);
  out.Valid = text.Valid;
  return e;
}

namespace Json {

void ReadValue(Reader& r, NullBytes& v) {
  char k = r.Peek();
  if (k == 'n') {
    r.ReadLiteral();
    v = {};
    return;
  }
  NullString text;
  ReadValue(r, text);
  // No string was read, so v keeps what it had.
  if (!text.Valid) return;
  // Decoded into a local, so bad text leaves v unchanged.
  std::string bytes;
  if (!Base64Decode(text.String, bytes)) {
    r.TypeMismatch("Base64 string", "string", static_cast<int64_t>(r.Offset()));
    return;
  }
  v = {std::move(bytes), true};
}

}  // namespace Json
}  // namespace Calvorex
