/*
 * Keeps the routes in a tree with one level per path segment and finds the handler for a request
 * by walking it. Add splits a pattern, creates the nodes it passes and stores the handler already
 * wrapped in its middleware, so serving a request composes nothing. Resolve lets Search pick a
 * node by path alone and only then looks at the method, which is how a 405 is told from a 404.
 * Server middleware has to be in place before the first route, because wrapping happens when a
 * route is added.
 */
#include "web/router.hpp"

#include <stdexcept>

#include "calvorex/metrics.hpp"
#include "web/path.hpp"
#include "web/reply.hpp"

namespace Calvorex::Web {

// A node with no routes is only a step toward deeper patterns. Parameters at one level share a
// single child whatever their names, so the names are kept in each Route and not here.
struct Router::Node {
  std::unordered_map<std::string, std::unique_ptr<Node>> statics;
  std::unique_ptr<Node> param;  // ":name"
  std::unique_ptr<Node> any;    // "*": the rest of the path, possibly empty
  std::vector<Route> routes;    // by method; "*" serves every method
};

Response NotFound(const Request& req) { return ErrorReply(req, 404, "Not Found"); }
Response MethodNotAllowed(const Request& req) { return ErrorReply(req, 405, "Method Not Allowed"); }

void Group::Get(std::string_view path, Handler handler, Run run) { Add("GET", path, std::move(handler), run); }
void Group::Post(std::string_view path, Handler handler, Run run) { Add("POST", path, std::move(handler), run); }
// Prefix and path are joined as they are, with no slash put between them.
void Group::Add(std::string_view method, std::string_view path, Handler handler, Run run) {
  router_->Add(method, prefix_ + std::string(path), std::move(handler), run, middleware_);
}

Router::Router(std::string_view server_name)
    : root_(std::make_unique<Node>()), metric_server_(Metrics::RegisterServer(server_name)) {
  metric_before_routing_ = Metrics::RegisterRoute(metric_server_, Metrics::kBeforeRouting);
  metric_no_route_ = Metrics::RegisterRoute(metric_server_, Metrics::kNoRoute);
  not_found_ = NotFound;
  method_not_allowed_ = MethodNotAllowed;
}

// Defined here because destroying root_ needs the complete Node type.
Router::~Router() = default;

Handler Router::Wrap(Handler handler, const std::vector<Middleware>& middleware) const {
  // Innermost first: the group's middleware, then the server's.
  for (auto it = middleware.rbegin(); it != middleware.rend(); ++it) {
    // The closure owns its copy of the middleware and the handler built so far. With server {S}
    // and group {A, B} a call runs S, A, B, then the handler.
    handler = [mw = *it, next = std::move(handler)](const Request& req) { return mw(req, next); };
  }
  for (auto it = server_middleware_.rbegin(); it != server_middleware_.rend(); ++it) {
    handler = [mw = *it, next = std::move(handler)](const Request& req) { return mw(req, next); };
  }
  return handler;
}

void Router::Use(Middleware middleware) {
  // Routes already added were wrapped without this middleware and would silently miss it.
  if (has_routes_) throw std::logic_error("Router::Use after routes were added");
  server_middleware_.push_back(std::move(middleware));
  // Wrapped afresh from the plain function; wrapping not_found_ again would run earlier middleware
  // twice.
  not_found_ = Wrap(NotFound, {});
  method_not_allowed_ = Wrap(MethodNotAllowed, {});
}

void Router::Get(std::string_view path, Handler handler, Run run) { Add("GET", path, std::move(handler), run); }
void Router::Post(std::string_view path, Handler handler, Run run) { Add("POST", path, std::move(handler), run); }

void Router::Add(std::string_view method, std::string_view path, Handler handler, Run run,
                 const std::vector<Middleware>& middleware) {
  has_routes_ = true;
  // "/a/:b/" -> {"a", ":b", ""}; the empty pattern (a group's bare prefix
  // with nothing added) has no segments of its own.
  std::vector<std::string> segs;
  std::string_view rest = path;
  if (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  // "/" yields one empty segment, as SplitPath does for the path "/", while "" yields none and
  // ends on the root itself.
  if (!path.empty()) {
    while (true) {
      size_t slash = rest.find('/');
      segs.emplace_back(rest.substr(0, slash));
      if (slash == std::string_view::npos) break;
      rest.remove_prefix(slash + 1);
    }
  }
  Node* node = root_.get();
  std::vector<std::string> names;
  for (size_t i = 0; i < segs.size(); ++i) {
    const std::string& seg = segs[i];
    // A "*" before the last segment is stored as fixed text.
    if (seg == "*" && i + 1 == segs.size()) {
      if (!node->any) node->any = std::make_unique<Node>();
      node = node->any.get();
      names.push_back("*");
    } else if (!seg.empty() && seg[0] == ':') {
      if (!node->param) node->param = std::make_unique<Node>();
      node = node->param.get();
      names.push_back(seg.substr(1));
    } else {
      auto& child = node->statics[seg];
      if (!child) child = std::make_unique<Node>();
      node = child.get();
    }
  }
  // Compared per node, so "/u/:a" and "/u/:b" with the same method are duplicates; "*" and "GET"
  // can stand side by side.
  for (auto& r : node->routes) {
    if (r.method == method) throw std::logic_error("duplicate route " + std::string(method) + " " + std::string(path));
  }
  node->routes.push_back(Route{std::string(method), Wrap(std::move(handler), middleware), std::move(names), run,
                               Metrics::RegisterRoute(metric_server_, path)});
}

Group Router::MakeGroup(std::string prefix, std::vector<Middleware> middleware) {
  Group g(*this, std::move(prefix), std::move(middleware));
  // The group answers every unmatched path equal to its prefix or under it.
  g.Add("*", "", NotFound, Run::kInline);
  g.Add("*", "/*", NotFound, Run::kInline);
  return g;
}

// Depth-first with backtracking. On kNo, values is back as the caller left it; kAbort passes
// straight up and stops outer catch-alls from being tried.
Router::Found Router::Search(const Node& node, const std::vector<std::string>& segs, size_t i,
                             std::vector<std::string>& values, const Node** out) const {
  if (i == segs.size()) {
    if (node.routes.empty()) return Found::kNo;
    *out = &node;
    return Found::kYes;
  }
  const std::string& seg = segs[i];
  if (auto it = node.statics.find(seg); it != node.statics.end()) {
    Found f = Search(*it->second, segs, i + 1, values, out);
    if (f != Found::kNo) return f;
  }
  if (node.param) {
    bool last = i + 1 == segs.size();
    if (seg.empty() && last) {
      // A path that stops right after the slash before a final parameter
      // names no route; the framework answers, not a group.
      if (!node.param->routes.empty()) return Found::kAbort;
    } else {
      values.push_back(seg);
      Found f = Search(*node.param, segs, i + 1, values, out);
      if (f != Found::kNo) return f;
      values.pop_back();
    }
  }
  // The last resort at each level, so the deepest catch-all on the way wins. The segments are
  // already unescaped: "a%2Fb" and "a/b" give the same value.
  if (node.any && !node.any->routes.empty()) {
    std::string rest;
    for (size_t k = i; k < segs.size(); ++k) {
      if (k > i) rest.push_back('/');
      rest += segs[k];
    }
    values.push_back(std::move(rest));
    *out = node.any.get();
    return Found::kYes;
  }
  return Found::kNo;
}

Router::Match Router::Resolve(std::string_view method, const std::vector<std::string>& segments) const {
  Match m;
  m.handler = &not_found_;
  m.metric = metric_no_route_;
  std::vector<std::string> values;
  const Node* node = nullptr;
  if (Search(*root_, segments, 0, values, &node) != Found::kYes) return m;
  const Route* chosen = nullptr;
  for (const auto& r : node->routes) {
    if (r.method == method) {
      chosen = &r;
      break;
    }
    // Only remembered, so an exact method wins in whichever order the two were added.
    if (r.method == "*") chosen = &r;
  }
  // The metric stays the no-route id and params stay empty.
  if (!chosen) {
    m.handler = &method_not_allowed_;
    return m;
  }
  // Points into the node's route vector; adding a route there later could move it.
  m.handler = &chosen->handler;
  m.run = chosen->run;
  m.metric = chosen->metric;
  // Search pushed the values in path order, the order of names, so they pair by index.
  for (size_t k = 0; k < chosen->names.size() && k < values.size(); ++k) {
    m.params.emplace_back(chosen->names[k], std::move(values[k]));
  }
  return m;
}

}  // namespace Calvorex::Web
