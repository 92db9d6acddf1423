#include "calvorexLS/query_catalogue.hpp"

#include <filesystem>
#include <mutex>
#include <system_error>

#include "calvorex/appl_log.hpp"

namespace Calvorex {
namespace {

struct FileStamp {
  std::uintmax_t size = 0;
  std::filesystem::file_time_type mtime{};
  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

bool StampOf(const std::string& path, FileStamp& out) {
  std::error_code ec;
  out.size = std::filesystem::file_size(path, ec);
  if (ec) return false;
  out.mtime = std::filesystem::last_write_time(path, ec);
  return !ec;
}

struct CacheEntry {
  FileStamp stamp;
  QueryCatalogueRef catalogue;
};

std::mutex g_cache_mutex;
std::unordered_map<std::string, CacheEntry>& Cache() {
  static auto* cache = new std::unordered_map<std::string, CacheEntry>;
  return *cache;
}

QueryCatalogueRef Empty() {
  static const QueryCatalogueRef empty = std::make_shared<const QueryCatalogue>();
  return empty;
}

QueryCatalogueRef Decode(std::vector<QueryStruct> entries) {
  auto cat = std::make_shared<QueryCatalogue>();
  cat->Entries = std::move(entries);
  for (const QueryStruct& q : cat->Entries) {
    if (cat->Texts.count(q.Key)) continue;
    std::string text;
    for (size_t i = 0; i < q.Value.size(); ++i) {
      if (i) text += ' ';
      text += q.Value[i];
    }
    cat->Texts.emplace(q.Key, std::move(text));
  }
  return cat;
}

}  // namespace

QueryCatalogueRef LoadQuery(const ConfigStruct& cfg) {
  const std::string& path = cfg.QueryFile;
  FileStamp before;
  bool stamped = StampOf(path, before);
  if (stamped) {
    std::lock_guard<std::mutex> lock(g_cache_mutex);
    auto it = Cache().find(path);
    if (it != Cache().end() && it->second.stamp == before) return it->second.catalogue;
  }
  // Stamped before reading: a change during the read shows as a new stamp
  // at the next call, which reads again.
  std::string text;
  if (Error e = ReadWholeFile(path, text)) {
    // Logged by the file reader and again by the catalogue, as always.
    ApplLog(e, kConfigReadError, kError);
    ApplLog(e, kConfigReadError, kError);
    return Empty();
  }
  std::vector<QueryStruct> entries;
  if (Json::ReadError je = Json::FromJson(text, entries)) {
    ApplLog(Error(je.Text()), kConfigReadError, kError);
    // A member of the wrong type spoils only its entry; a file that is not
    // well-formed JSON gives nothing. Either way it is not kept, so the
    // complaint is repeated at every use until the file is mended.
    if (je.kind != Json::ReadError::Kind::kType) return Empty();
    return Decode(std::move(entries));
  }
  QueryCatalogueRef cat = Decode(std::move(entries));
  if (stamped) {
    std::lock_guard<std::mutex> lock(g_cache_mutex);
    Cache()[path] = CacheEntry{before, cat};
  }
  return cat;
}

const std::string& GetQuery(const QueryCatalogue& catalogue, std::string_view key) {
  static const std::string kNone;
  auto it = catalogue.Texts.find(std::string(key));
  return it == catalogue.Texts.end() ? kNone : it->second;
}

FilledQuery FillPlaceholders(std::string_view text, const QueryArgs& args) {
  FilledQuery out;
  out.Sql.reserve(text.size());
  ReplaceMarkers(text, args, out.Sql, [&out](std::string& sql, const std::string& value) {
    sql += '?';
    out.Params.push_back(value);
  });
  return out;
}

}  // namespace Calvorex
