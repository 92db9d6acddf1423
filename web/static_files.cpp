/*
 * Turns a request for a file into a Response that names the file and the part of it to send,
 * without loading the contents. StaticFiles maps the wildcard path to a name under its folder and
 * looks it up; ServeFile does the lookup for a path given directly. Both then pass the file's size
 * and date to one shared function, which settles the preconditions first and the byte range last,
 * so a failed condition never reaches the range. The date functions serve both the Last-Modified
 * header and the conditions compared with it.
 */
#include "web/static_files.hpp"

#include <array>
#include <cctype>
#include <cstdio>
#include <fstream>

#include "json/time_value.hpp"
#include "platform/file_stat.hpp"
#include "web/path.hpp"
#include "web/reply.hpp"

namespace Calvorex::Web {
namespace {

using Clock = std::chrono::system_clock;

constexpr std::array<const char*, 7> kDays = {"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"};  // 1970-01-01: Thu
constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::string Lower(std::string_view s) {
  std::string out(s);
  // The cast to unsigned char matters: tolower is undefined for the negative values a plain char
  // can hold.
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return std::string(s);
}

// What the first bytes of a file suggest when its name does not tell.
std::string Sniff(const std::string& path) {
  // A file shorter than the buffer makes read fail, but gcount still gives the bytes that arrived.
  // An empty or unopenable file gives 0 and so counts as text.
  char buf[512];
  std::ifstream in(path, std::ios::binary);
  in.read(buf, sizeof buf);
  std::streamsize n = in.gcount();
  for (std::streamsize i = 0; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(buf[i]);
    // One control byte outside this short list makes the file binary. Bytes from 0x80 up pass, so
    // UTF-8 text stays text.
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != 0x1b) return "application/octet-stream";
  }
  return "text/plain; charset=utf-8";
}

// "bytes=a-b" / "bytes=a-" / "bytes=-n" against size. nullopt: ignore the
// header (several ranges: the whole file is sent); error: unsatisfiable.
struct ByteRange {
  uint64_t start = 0, length = 0;
};
// kNone sends the whole file, kOne the part in ByteRange, kBad a 416. The range is filled in only
// for kOne and some kBad results, so read it only after kOne.
enum class RangeResult { kNone, kOne, kBad };

RangeResult ParseRange(std::string_view h, uint64_t size, ByteRange* out) {
  if (h.empty()) return RangeResult::kNone;
  if (h.rfind("bytes=", 0) != 0) return RangeResult::kBad;
  h.remove_prefix(6);
  if (h.find(',') != std::string_view::npos) return RangeResult::kNone;
  std::string spec = Trim(h);
  size_t dash = spec.find('-');
  if (dash == std::string::npos) return RangeResult::kBad;
  std::string a = Trim(std::string_view(spec).substr(0, dash)), b = Trim(std::string_view(spec).substr(dash + 1));
  auto num = [](const std::string& s, uint64_t* v) {
    // Nineteen digits are at most 9999999999999999999, which fits in 64 bits, so r cannot wrap.
    // Signs and inner blanks fail the digit test.
    if (s.empty() || s.size() > 19) return false;
    uint64_t r = 0;
    for (char c : s) {
      if (c < '0' || c > '9') return false;
      r = r * 10 + static_cast<uint64_t>(c - '0');
    }
    *v = r;
    return true;
  };
  if (a.empty()) {  // suffix: the last n bytes
    uint64_t n;
    if (!num(b, &n) || n == 0) return RangeResult::kBad;
    // A suffix longer than the file means all of it: with size 10, "-2" gives start 8 and length
    // 2, while "-100" gives start 0 and length 10.
    if (n > size) n = size;
    *out = {size - n, n};
    // An empty file has no last bytes to send, so even a well-formed suffix is unsatisfiable.
    return size == 0 ? RangeResult::kBad : RangeResult::kOne;
  }
  uint64_t first;
  // Also refuses every start in an empty file, which keeps size - 1 below from wrapping.
  if (!num(a, &first) || first >= size) return RangeResult::kBad;
  uint64_t last = size - 1;
  if (!b.empty()) {
    if (!num(b, &last) || last < first) return RangeResult::kBad;
    // An end past the file is cut, not refused: "5-100" on 10 bytes ends at 9, giving length 5.
    if (last >= size) last = size - 1;
  }
  *out = {first, last - first + 1};
  return RangeResult::kOne;
}

// Compares whole comma-separated items after trimming blanks. Without a comma, substr(0, npos)
// takes the rest and the loop ends after it.
bool ListHas(std::string_view list, std::string_view what) {
  while (!list.empty()) {
    size_t comma = list.find(',');
    if (Trim(list.substr(0, comma)) == what) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

}  // namespace

std::string FormatHttpDate(Clock::time_point t) {
  const CivilTime c = CivilFromSeconds(std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count());
  // Written by hand: every file reply's Last-Modified comes here.
  auto two = [](std::string& out, unsigned v) {
    // Keeps the last two digits with a leading zero: 6 becomes "06". A four-digit year goes
    // through in halves, 1994 as 19 and 94.
    out.push_back(static_cast<char>('0' + v / 10 % 10));
    out.push_back(static_cast<char>('0' + v % 10));
  };
  std::string out;
  out.reserve(29);
  // Adding 7 before the second modulo keeps the index in range before 1970: day -1 gives 6, "Wed",
  // for 31 December 1969.
  out.append(kDays[static_cast<size_t>(((c.days % 7) + 7) % 7)]);
  out.append(", ");
  two(out, c.day);
  out.push_back(' ');
  out.append(kMonths[c.month - 1]);
  out.push_back(' ');
  if (c.year >= 0 && c.year <= 9999) {
    two(out, static_cast<unsigned>(c.year / 100));
    two(out, static_cast<unsigned>(c.year % 100));
  } else {
    out.append(std::to_string(c.year));
  }
  out.push_back(' ');
  two(out, c.hour);
  out.push_back(':');
  two(out, c.minute);
  out.push_back(':');
  two(out, c.second);
  out.append(" GMT");
  return out;
}

std::optional<Clock::time_point> ParseHttpDate(std::string_view text) {
  // IMF-fixdate only: "Sun, 06 Nov 1994 08:49:37 GMT".
  if (text.size() != 29 || text.substr(3, 2) != ", " || text.substr(25) != " GMT") return std::nullopt;
  // Relies on the length check above for its indexes. With at most four digits per field, r cannot
  // overflow.
  auto digits = [&](size_t at, size_t n, int* v) {
    int r = 0;
    for (size_t i = at; i < at + n; ++i) {
      if (text[i] < '0' || text[i] > '9') return false;
      r = r * 10 + (text[i] - '0');
    }
    *v = r;
    return true;
  };
  int day, year, hh, mm, ss;
  if (!digits(5, 2, &day) || !digits(12, 4, &year) || !digits(17, 2, &hh) || !digits(20, 2, &mm) ||
      !digits(23, 2, &ss) || text[16] != ' ' || text[19] != ':' || text[22] != ':')
    return std::nullopt;
  // Stays 0 when no name matches, which the check below rejects. Month names must match in case.
  unsigned month = 0;
  for (unsigned i = 0; i < 12; ++i)
    if (text.substr(8, 3) == kMonths[i]) month = i + 1;
  // A second of 60 is let through for leap seconds and counts as the first second of the next
  // minute.
  if (month == 0 || day < 1 || day > 31 || hh > 23 || mm > 59 || ss > 60) return std::nullopt;
  // For 06 Nov 1994 08:49:37: 9075 days * 86400 = 784080000, plus 31777 seconds into the day,
  // gives 784111777.
  int64_t secs = DaysFromCivil(year, month, static_cast<unsigned>(day)) * 86400 + hh * 3600 + mm * 60 + ss;
  // The clock counts nanoseconds in 64 bits (about the years 1678 to 2261).
  // A date outside reads as its first or last instant: still before or after
  // every file's time, so the conditions keep their sense.
  constexpr int64_t kFirst = std::chrono::duration_cast<std::chrono::seconds>(Clock::duration::min()).count();
  // The casts cut toward zero, so both limits still fit the clock, and a value between them
  // converts without overflow.
  constexpr int64_t kLast = std::chrono::duration_cast<std::chrono::seconds>(Clock::duration::max()).count();
  if (secs < kFirst) return Clock::time_point::min();
  if (secs > kLast) return Clock::time_point::max();
  return Clock::time_point(std::chrono::seconds(secs));
}

std::string ContentTypeByName(std::string_view name) {
  size_t dot = name.rfind('.');
  size_t slash = name.find_last_of("/\\");
  // A dot before the last separator belongs to a folder: "v1.2/readme" has no extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
  static const std::pair<const char*, const char*> kTypes[] = {
      {".avif", "image/avif"},
      {".css", "text/css; charset=utf-8"},
      {".gif", "image/gif"},
      {".htm", "text/html; charset=utf-8"},
      {".html", "text/html; charset=utf-8"},
      {".ico", "image/vnd.microsoft.icon"},
      {".jpeg", "image/jpeg"},
      {".jpg", "image/jpeg"},
      {".js", "text/javascript; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".pdf", "application/pdf"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".txt", "text/plain; charset=utf-8"},
      {".wasm", "application/wasm"},
      {".webp", "image/webp"},
      {".xml", "text/xml; charset=utf-8"},
      {".zip", "application/zip"},
  };
  // Only the extension is lowered, to match the lower-case table: "A.PNG" looks up ".png".
  std::string ext = Lower(name.substr(dot));
  for (const auto& [e, t] : kTypes)
    if (ext == e) return t;
  return {};
}

namespace {

// The reply for the regular file path, whose look st is.
Response ServeStatedFile(const Request& req, const std::string& path, const Platform::FileStat& st) {
  const uint64_t size = st.size;
  const Clock::time_point modified = st.modified;
  bool get_or_head = req.method == "GET" || req.method == "HEAD";

  Response r;
  // Added before any early return, so the 412 and 304 replies carry it too.
  r.headers.emplace_back("Last-Modified", FormatHttpDate(modified));

  // Preconditions in the order of RFC 9110 section 13.2.2; the files carry
  // no entity tag, so only "*" can match one.
  std::string if_match = req.Header("If-Match");
  std::string if_none_match = req.Header("If-None-Match");
  bool precondition_failed = false;
  if (!if_match.empty()) {
    // If-Match, when present, decides alone and If-Unmodified-Since is not looked at. A date that
    // does not parse counts as no condition.
    precondition_failed = !ListHas(if_match, "*");
  } else if (auto ius = ParseHttpDate(req.Header("If-Unmodified-Since"))) {
    precondition_failed = modified > *ius;
  }
  if (precondition_failed) {
    r.status = 412;
    r.head_only = true;
    return r;
  }
  bool not_modified = false;
  // The mere presence of If-None-Match switches If-Modified-Since off, even when its tags match
  // nothing.
  if (!if_none_match.empty()) {
    if (ListHas(if_none_match, "*")) {
      // "*" matches because the file exists: a read is told its copy is current (304), another
      // method is refused (412).
      if (!get_or_head) {
        r.status = 412;
        r.head_only = true;
        return r;
      }
      not_modified = true;
    }
  } else if (get_or_head) {
    if (auto ims = ParseHttpDate(req.Header("If-Modified-Since"))) not_modified = modified <= *ims;
  }
  if (not_modified) {
    r.status = 304;
    r.head_only = true;
    return r;
  }

  std::string type = ContentTypeByName(path);
  // The name decides first, so a file is opened for sniffing only when its extension is unknown.
  r.content_type = type.empty() ? Sniff(path) : type;
  r.headers.emplace_back("Accept-Ranges", "bytes");
  r.file_path = path;

  std::string range = req.Header("Range");
  if (!range.empty()) {
    std::string if_range = req.Header("If-Range");
    if (!if_range.empty()) {
      auto d = ParseHttpDate(if_range);
      // The date must be equal, not just later. An entity tag does not parse as a date and also
      // gives the whole file. Clearing range makes ParseRange return kNone.
      if (!d || *d != modified) range.clear();  // changed since: the whole file
    }
  }
  ByteRange br;
  switch (ParseRange(range, size, &br)) {
    case RangeResult::kNone:
      r.status = 200;
      r.file_offset = 0;
      r.file_length = static_cast<int64_t>(size);
      break;
    case RangeResult::kOne:
      r.status = 206;
      r.file_offset = br.start;
      r.file_length = static_cast<int64_t>(br.length);
      // The end in Content-Range is inclusive: start 7 and length 3 of 10 bytes read "bytes
      // 7-9/10".
      r.headers.emplace_back("Content-Range", "bytes " + std::to_string(br.start) + "-" +
                                                  std::to_string(br.start + br.length - 1) + "/" +
                                                  std::to_string(size));
      break;
    case RangeResult::kBad:
      // Replaces the whole reply, so the file path and headers set above are gone and the text is
      // sent instead. The size is added again for the client to correct its range.
      r = TextReply(416, "invalid range\n");
      r.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
      break;
  }
  return r;
}

}  // namespace

Response ServeFile(const Request& req, const std::string& path) {
  Platform::FileStat st;
  if (!Platform::StatFile(path, &st) || !st.regular) return ErrorReply(req, 404, "Not Found");
  return ServeStatedFile(req, path, st);
}

Handler StaticFiles(std::string folder) {
  return [folder = std::move(folder)](const Request& req) {
    std::string rel = CleanPath("/" + req.Param("*"));
    // A zero byte could end the name early in C file calls, and a backslash separates folders on
    // Windows, so neither may reach the file system.
    if (rel.find('\0') != std::string::npos || rel.find('\\') != std::string::npos)
      return ErrorReply(req, 404, "Not Found");
    std::string name = folder + rel;
    // One look at the file answers its kind, size and date.
    Platform::FileStat st;
    bool found = Platform::StatFile(name, &st);
    if (found && st.directory) {
      name += rel.back() == '/' ? "index.html" : "/index.html";
      // Overwrites st, so size and date are those of index.html, not of the folder. If it is
      // missing or is itself a folder, the check below answers 404.
      found = Platform::StatFile(name, &st);
    }
    if (!found || !st.regular) return ErrorReply(req, 404, "Not Found");
    return ServeStatedFile(req, name, st);
  };
}

}  // namespace Calvorex::Web
