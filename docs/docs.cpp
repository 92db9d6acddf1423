/*
 * Builds the Swagger document as a template, renders it once and hands it out by name.
 * BuildTemplate writes the JSON through one writer, drawing on the operation table and the record
 * definitions; RenderTemplate then swaps each action for a value of swaggerInfo. Template,
 * rendered text and registry are function-local statics created at first use. The mutex covers the
 * registry's map, not the run of a provider.
 */
#include "docs/docs.hpp"

#include <algorithm>
#include <map>
#include <mutex>

#include "docs/api_operations.hpp"
#include "docs/schema.hpp"
#include "json/record.hpp"
#include "json/writer.hpp"

namespace Calvorex::Docs {

const SwaggerInfoStruct swaggerInfo{.Version = "",
                                    .Host = "",
                                    .BasePath = "",
                                    .Schemes = std::vector<std::string>{"https"},
                                    .Title = "",
                                    .Description = ""};

namespace {

// Has to match the writer's output for a null member exactly, including the one space after the
// colon, because BuildTemplate searches for this text.
constexpr const char* kSchemesValue = "\"schemes\": null";
constexpr const char* kSchemesAction = "\"schemes\": {{ marshal .Schemes }}";

std::string BuildTemplate() {
  std::string out;
  Json::Writer w(out, 4);
  w.BeginObject();
  // Written first, so that the search at the end meets this member before any other text.
  w.Key("schemes");
  w.Null();
  w.Key("swagger");
  w.String("2.0");
  w.Key("info");
  w.BeginObject();
  w.Key("description");
  w.String("REST API of the Calvorex agent: directory operations, inventory queries and remote-control sessions.");
  w.Key("title");
  w.String("Swagger Calvorex");
  w.Key("contact");
  w.BeginObject();
  w.Key("name");
  w.String("Calvorex support");
  w.Key("email");
  w.String("support@calvorex.example");
  w.EndObject();
  w.Key("license");
  w.BeginObject();
  w.Key("name");
  w.String("No License");
  w.EndObject();
  w.Key("version");
  w.String("1.9");
  w.EndObject();
  w.Key("host");
  w.String("127.0.0.1");
  w.Key("basePath");
  w.String("/api/v1");

  w.Key("paths");
  WritePaths(w);

  std::vector<Definition> defs = ApiDefinitions();
  // Sorting by name keeps the output independent of the order in which the records are listed.
  std::sort(defs.begin(), defs.end(), [](const Definition& a, const Definition& b) { return a.name < b.name; });
  // The set is complete before the first schema is written, because a record may refer to one that
  // comes later; a name not in the set would be written inline instead of as a reference.
  DefinitionNames names;
  for (const auto& d : defs) names.insert(d.name);
  w.Key("definitions");
  w.BeginObject();
  for (const auto& d : defs) {
    w.Key(d.name);
    d.write(w, names, d.notes.empty() ? nullptr : &d.notes);
  }
  w.EndObject();

  w.Key("securityDefinitions");
  w.BeginObject();
  w.Key("Bearer");
  w.BeginObject();
  w.Key("type");
  w.String("apiKey");
  w.Key("name");
  w.String("Authorization");
  w.Key("in");
  w.String("header");
  w.EndObject();
  w.EndObject();
  w.Key("tags");
  WriteTags(w);
  w.EndObject();

  // The action is not valid JSON, so null holds its place until the writer is done. Without a
  // match, find gives npos and replace throws std::out_of_range.
  out.replace(out.find(kSchemesValue), std::string_view(kSchemesValue).size(), kSchemesAction);
  return out;
}

// Strips spaces only; a tab or line break stays and makes the field name unknown.
std::string Trim(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return std::string(s);
}

// The value of a field: JSON text (marshal) or plain text.
std::optional<std::string> FieldValue(const SwaggerInfoStruct& info, std::string_view field, bool marshal) {
  // Stays null for .Schemes, the one field that is not a string.
  const std::string* text = nullptr;
  if (field == ".Version")
    text = &info.Version;
  else if (field == ".Host")
    text = &info.Host;
  else if (field == ".BasePath")
    text = &info.BasePath;
  else if (field == ".Title")
    text = &info.Title;
  else if (field == ".Description")
    text = &info.Description;
  else if (field != ".Schemes")
    return std::nullopt;
  if (text) return marshal ? Json::ToJson(*text) : *text;
  if (marshal) return Json::ToJson(info.Schemes);
  std::string list = "[";
  if (info.Schemes) {
    // The plain form is separated by spaces: https and http give [https http], and an unset list
    // gives [].
    for (size_t i = 0; i < info.Schemes->size(); ++i) list += (i ? " " : "") + (*info.Schemes)[i];
  }
  return list + "]";
}

// The map is created by the first call, so a registration during static initialization finds it
// ready.
std::map<std::string, std::function<const std::string&()>>& Registry() {
  static std::map<std::string, std::function<const std::string&()>> registry;
  return registry;
}
std::mutex g_registry_mutex;

// The document provider is registered at program start, before anything runs.
const bool kRegistered = (RegisterDoc("swagger", ReadDoc), true);

}  // namespace

const std::string& DocTemplate() {
  static const std::string text = BuildTemplate();
  return text;
}

// Copies the text up to each action, appends the value and goes on behind the closing braces;
// values are not scanned again, so braces inside one stay as they are.
std::optional<std::string> RenderTemplate(const std::string& text, const SwaggerInfoStruct& info) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (true) {
    size_t open = text.find("{{", pos);
    if (open == std::string::npos) break;
    size_t close = text.find("}}", open + 2);
    if (close == std::string::npos) return std::nullopt;
    out.append(text, pos, open - pos);
    std::string action = Trim(std::string_view(text).substr(open + 2, close - open - 2));
    std::optional<std::string> value;
    if (action.rfind("marshal ", 0) == 0) {
      // 8 is the length of the prefix with its space: "marshal .Schemes" leaves ".Schemes", which
      // is written as JSON.
      value = FieldValue(info, Trim(std::string_view(action).substr(8)), true);
    } else {
      value = FieldValue(info, action, false);
    }
    if (!value) return std::nullopt;
    out += *value;
    pos = close + 2;
  }
  out.append(text, pos, std::string::npos);
  return out;
}

const std::string& ReadDoc() {
  // swaggerInfo is constant: rendered once, at first use.
  static const std::string doc = [] {
    const std::string& text = DocTemplate();
    auto rendered = RenderTemplate(text, swaggerInfo);
    // If rendering fails, the raw template is served, with its action still in it.
    return rendered ? *rendered : text;
  }();
  return doc;
}

// Registering a name again replaces its provider.
void RegisterDoc(const std::string& name, std::function<const std::string&()> provider) {
  std::lock_guard<std::mutex> lock(g_registry_mutex);
  Registry()[name] = std::move(provider);
}

const std::string* ReadRegisteredDoc(const std::string& name) {
  // The provider is copied under the lock and called after its release: the first ReadDoc builds
  // the whole document, and a provider that used the registry itself would deadlock on this mutex.
  std::function<const std::string&()> provider;
  {
    std::lock_guard<std::mutex> lock(g_registry_mutex);
    auto it = Registry().find(name);
    if (it == Registry().end()) return nullptr;
    provider = it->second;
  }
  (void)kRegistered;
  return &provider();
}

}  // namespace Calvorex::Docs
