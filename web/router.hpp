// The router of one server: routes by method and path with ":name"
// parameters and "*" catch-alls, groups under a prefix with their own
// middleware, middleware in front of everything, and the framework's own
// 404 and 405 answers. Matching is case-sensitive; at each path segment a
// fixed segment is preferred to a parameter, a parameter to a catch-all.
// A parameter may be empty only when more path follows it.
//
// Build the router completely before serving; afterwards Resolve is
// read-only and safe from any number of threads.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "web/http_types.hpp"

namespace Calvorex::Web {

// Where a route's handler runs: on the worker pool (it may block for
// minutes) or right on the connection's I/O thread (cheap, never blocks).
enum class Run { kWorker, kInline };

class Router;

// Routes under a prefix; the group's middleware runs for its routes and for
// its own 404 answer to every unmatched path equal to the prefix or under it.
class Group {
 public:
  void Get(std::string_view path, Handler handler, Run run = Run::kWorker);
  void Post(std::string_view path, Handler handler, Run run = Run::kWorker);
  void Add(std::string_view method, std::string_view path, Handler handler, Run run = Run::kWorker);

 private:
  friend class Router;
  Group(Router& router, std::string prefix, std::vector<Middleware> middleware)
      : router_(&router), prefix_(std::move(prefix)), middleware_(std::move(middleware)) {}

  Router* router_;
  std::string prefix_;
  std::vector<Middleware> middleware_;
};

class Router {
 public:
  // server_name labels the metrics of the router's routes (calvorex/metrics);
  // empty: not shown.
  explicit Router(std::string_view server_name = {});
  ~Router();
  Router(const Router&) = delete;
  Router& operator=(const Router&) = delete;

  // Middleware in front of every request of the server, the framework's
  // answers included; outermost first. Call before adding routes.
  void Use(Middleware middleware);

  void Get(std::string_view path, Handler handler, Run run = Run::kWorker);
  void Post(std::string_view path, Handler handler, Run run = Run::kWorker);
  // method "*" serves every method.
  void Add(std::string_view method, std::string_view path, Handler handler, Run run = Run::kWorker,
           const std::vector<Middleware>& middleware = {});

  Group MakeGroup(std::string prefix, std::vector<Middleware> middleware);

  struct Match {
    const Handler* handler = nullptr;  // never null; owned by the router
    Run run = Run::kInline;
    uint32_t metric = 0;  // the route pattern's metrics id
    std::vector<std::pair<std::string, std::string>> params;
  };
  // segments: the request path split by SplitPath.
  Match Resolve(std::string_view method, const std::vector<std::string>& segments) const;

  // Metrics ids: the server's, and the route label of answers made before
  // routing.
  uint32_t MetricServer() const { return metric_server_; }
  uint32_t MetricBeforeRouting() const { return metric_before_routing_; }

 private:
  struct Node;
  struct Route {
    std::string method;
    Handler handler;                 // wrapped in its group's and the server's middleware
    std::vector<std::string> names;  // parameter names in path order
    Run run;
    uint32_t metric;
  };
  enum class Found { kNo, kYes, kAbort };

  Found Search(const Node& node, const std::vector<std::string>& segs, size_t i, std::vector<std::string>& values,
               const Node** out) const;
  Handler Wrap(Handler handler, const std::vector<Middleware>& middleware) const;

  std::unique_ptr<Node> root_;
  std::vector<Middleware> server_middleware_;
  Handler not_found_;
  Handler method_not_allowed_;
  bool has_routes_ = false;
  uint32_t metric_server_ = 0;
  uint32_t metric_before_routing_ = 0;
  uint32_t metric_no_route_ = 0;
};

// The framework's answers: {"message":"Not Found"} 404 and
// {"message":"Method Not Allowed"} 405 (status alone for HEAD).
Response NotFound(const Request& req);
Response MethodNotAllowed(const Request& req);

}  // namespace Calvorex::Web
