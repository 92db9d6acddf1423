// libFuzzer target: the user filter file read line by line. An input
// 0xFF n1 n2 c rest stands for a long line: the first half of rest, the byte
// c (not a line feed) repeated 2 * (n1 * 256 + n2) times (up to twice the line-length limit),
// then the second half of rest.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "calvorex/user_filter.hpp"
#include "fuzz/fuzz_support.hpp"

using Calvorex::Fuzz::MemFile;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static MemFile file;
  std::string content(reinterpret_cast<const char*>(data), size);
  if (size >= 4 && data[0] == 0xFF) {
    std::string rest = content.substr(4);
    size_t half = rest.size() / 2;
    char fill = data[3] == '\n' ? 'x' : static_cast<char>(data[3]);  // a long line, not many short ones
    content = rest.substr(0, half) + std::string(2 * (data[1] * 256u + data[2]), fill) + rest.substr(half);
  }
  file.Write(content);

  Calvorex::Error err;
  std::vector<std::string> lines = Calvorex::ReadLines(file.Path(), err);
  size_t total = 0;
  for (const std::string& l : lines) {
    FUZZ_CHECK(l.find('\n') == std::string::npos);
    FUZZ_CHECK(l.size() <= Calvorex::kMaxLineLength);
    total += l.size() + 1;
  }
  if (!lines.empty()) FUZZ_CHECK(!Calvorex::NotContains(lines, lines.back()));
  FUZZ_CHECK(total <= content.size() + 1);
  size_t feeds = 0, longest = 0, run = 0;
  for (char c : content) {
    if (c == '\n') {
      ++feeds;
      run = 0;
    } else {
      longest = std::max(longest, ++run);
    }
  }
  if (err) {
    // Only a line that is too long (less its carriage return) fails a read.
    FUZZ_CHECK(longest > Calvorex::kMaxLineLength);
    FUZZ_CHECK(lines.size() <= feeds);
  } else {
    FUZZ_CHECK(longest <= Calvorex::kMaxLineLength + 1);
    // A line per line feed, and one for text after the last.
    bool tail = !content.empty() && content.back() != '\n';
    FUZZ_CHECK(lines.size() == feeds + tail);
  }
  return 0;
}
