/*
 * Serves the viewer through one handler that picks the reply by the name the route's wildcard
 * matched. The document is looked up in the registry on each request and copied into the reply.
 * The page and the embedded files are lent as views, which works because their bytes last as long
 * as the process.
 */
#include "docs/viewer.hpp"

#include <string_view>
#include <unordered_map>

#include "docs/docs.hpp"
#include "docs/viewer_files.hpp"
#include "web/reply.hpp"
#include "web/static_files.hpp"

namespace Calvorex::Docs {
namespace {

// The links are relative, so the browser asks for the files and doc.json in the folder the page
// came from, and this same handler answers.
constexpr const char* kIndexPage = R"(<!DOCTYPE html>
<html lang="en">
<head>
  <meta charset="UTF-8">
  <title>Swagger UI</title>
  <link rel="stylesheet" type="text/css" href="./swagger-ui.css">
  <link rel="icon" type="image/png" href="./favicon-32x32.png" sizes="32x32">
  <link rel="icon" type="image/png" href="./favicon-16x16.png" sizes="16x16">
  <style>
    html { box-sizing: border-box; overflow-y: scroll; }
    *, *:before, *:after { box-sizing: inherit; }
    body { margin: 0; background: #fafafa; }
  </style>
</head>
<body>
<div id="swagger-ui"></div>
<script src="./swagger-ui-bundle.js" charset="UTF-8"></script>
<script src="./swagger-ui-standalone-preset.js" charset="UTF-8"></script>
<script>
window.onload = function () {
  window.ui = SwaggerUIBundle({
    url: "doc.json",
    dom_id: "#swagger-ui",
    deepLinking: true,
    presets: [SwaggerUIBundle.presets.apis, SwaggerUIStandalonePreset],
    plugins: [SwaggerUIBundle.plugins.DownloadUrl],
    layout: "StandaloneLayout"
  });
};
</script>
</body>
</html>
)";

struct Embedded {
  std::string_view data;
  std::string content_type;
};

// Index of the embedded files by name, built at first use. Keys and data are views into
// kViewerFiles; only the content type is owned.
const std::unordered_map<std::string_view, Embedded>& Files() {
  static const auto files = [] {
    std::unordered_map<std::string_view, Embedded> m;
    // Bounded by the count, as the closing entry has a null name, from which no string_view may be
    // made.
    for (size_t i = 0; i < kViewerFileCount; ++i) {
      const ViewerFile& f = kViewerFiles[i];
      std::string type = Web::ContentTypeByName(f.name);
      m.emplace(f.name, Embedded{std::string_view(f.data, f.size), type.empty() ? "application/octet-stream" : type});
    }
    return m;
  }();
  return files;
}

}  // namespace

const std::string& IndexPage() {
  static const std::string page = kIndexPage;
  return page;
}

Web::Handler SwaggerViewer() {
  return [](const Web::Request& req) {
    std::string name = req.Param("*");
    Web::Response r;
    r.status = 200;
    if (name == "doc.json") {
      const std::string* doc = ReadRegisteredDoc("swagger");
      if (!doc) return Web::ErrorReply(req, 500, "Internal Server Error");
      r.content_type = "application/json; charset=utf-8";
      r.body = *doc;  // a copy: written with its head as one buffer, as every in-memory reply
      return r;
    }
    // This name and doc.json are tested before the embedded files, so an embedded file of either
    // name would not be reached.
    if (name == "index.html") {
      r.content_type = "text/html; charset=utf-8";
      r.body_view = IndexPage();
      return r;
    }
    const auto& files = Files();
    if (auto it = files.find(name); it != files.end()) {
      r.content_type = it->second.content_type;
      r.body_view = it->second.data;
      return r;
    }
    return Web::TextReply(404, "404 page not found\n");
  };
}

}  // namespace Calvorex::Docs
