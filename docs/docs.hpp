// The API description document (Swagger 2.0) and its provider. The document
// is built once from the operation table and the record definitions into a
// template whose only placeholder is the value of "schemes"; ReadDoc fills
// it from swaggerInfo once, at first use, and serves those bytes from then
// on. Thread-safe.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace Calvorex::Docs {

// The document's variable values. Only Schemes is set (["https"], the API
// server's one scheme); the other values are written into the template itself.
struct SwaggerInfoStruct {
  std::string Version;
  std::string Host;
  std::string BasePath;
  std::optional<std::vector<std::string>> Schemes;
  std::string Title;
  std::string Description;
};
extern const SwaggerInfoStruct swaggerInfo;

// The template text ("schemes": {{ marshal .Schemes }} first).
const std::string& DocTemplate();

// The rendered document; lives as long as the process.
const std::string& ReadDoc();

// Renders a template with "{{ marshal .Field }}" and "{{ .Field }}" actions
// over info. Returns nullopt when an action cannot be parsed or executed.
std::optional<std::string> RenderTemplate(const std::string& text, const SwaggerInfoStruct& info);

// The API description registry: the document provider registered under a
// name ("swagger", at program start); the viewer asks it for the document.
// A provider returns text that lives as long as the process; null when no
// provider has the name.
void RegisterDoc(const std::string& name, std::function<const std::string&()> provider);
const std::string* ReadRegisteredDoc(const std::string& name);

}  // namespace Calvorex::Docs
