/*
 * Checks which handler the router picks for a method and path, which parameters it extracts and
 * whose middleware runs. Stub handlers answer with their name and parameters, and a stub
 * middleware leaves a header behind, so one response shows the whole decision. Call takes a path
 * through splitting, Resolve and the handler, and the tables compare what comes back. The last
 * test covers the path functions that the routing rests on.
 */
#include "web/router.hpp"

#include <gtest/gtest.h>

#include "web/path.hpp"
#include "web/reply.hpp"

namespace Calvorex::Web {
namespace {

// A handler that answers with its own name and the parameters it got.
Handler Named(std::string name) {
  return [name](const Request& req) {
    std::string text = name;
    for (const auto& [k, v] : req.params) text += " " + k + "=" + v;
    return TextReply(200, text);
  };
}

// Records that the group's middleware ran.
Middleware Mark(std::string mark) {
  // The header is added after next returns, so it also lands on error answers made further in.
  return [mark](const Request& req, const Handler& next) {
    Response r = next(req);
    r.headers.emplace_back("X-Mark", mark);
    return r;
  };
}

// The 404 of a group and that of the framework have the same status and body; group_ran is what
// tells them apart.
struct Outcome {
  int status;
  std::string body;  // handler text, or the JSON of a framework answer
  bool group_ran;
};

// The path must be one SplitPath accepts, since the result is dereferenced. Handlers read
// parameters from the request, so the matched ones are copied there before the call.
Outcome Call(const Router& router, const char* method, const char* path) {
  Request req;
  req.method = method;
  auto segments = SplitPath(path);
  EXPECT_TRUE(segments.has_value()) << path;
  auto m = router.Resolve(method, *segments);
  for (auto& [k, v] : m.params) req.params[k] = v;
  Response r = (*m.handler)(req);
  bool marked = false;
  for (const auto& [k, v] : r.headers) marked |= k == "X-Mark";
  std::string body = r.body;
  // Drops one final newline, so the expected JSON can be written without it.
  if (!body.empty() && body.back() == '\n') body.pop_back();
  return {r.status, body, marked};
}

// Returned by pointer because a Router cannot be copied. The local Group may go away at the end:
// the routes hold their own copies of its middleware.
std::unique_ptr<Router> ApiLikeRouter() {
  auto r = std::make_unique<Router>();
  // Catches GET for whatever the group does not claim; with another method the same node is found
  // and the answer is 405.
  r->Get("/*", Named("static"));
  Group api = r->MakeGroup("/api/v1", {Mark("api")});
  api.Get("/", Named("welcome"));
  api.Post("/ad/computer", Named("computers"));
  api.Post("/ad/computer/:cmpname", Named("computer"));
  api.Post("/ad/user/:sam", Named("user"));
  api.Post("/ad/user/:sam/unlock", Named("unlock"));
  api.Post("/ad/group/:grp/addmember/:sam", Named("addmember"));
  api.Get("/rc/state", Named("state"));
  api.Get("/rc/state/:item", Named("stateitem"));
  api.Get("/ls/sameSerialNum", Named("serial"));
  return r;
}

TEST(Router, RouteTable) {
  auto router = ApiLikeRouter();
  const std::string kNotFound = R"({"message":"Not Found"})";
  const std::string kNotAllowed = R"({"message":"Method Not Allowed"})";
  struct Case {
    const char* method;
    const char* path;
    // For "/api/v1/ad/user/" the want is an unmarked 404: the empty last segment meets a parameter
    // node with a route, which aborts the search before the group's catch-all.
    // "/api/v1/rc/state/PC01/more" only fails to go deeper, so the search backs out to that
    // catch-all and the 404 is marked.
    Outcome want;
  } cases[] = {
      {"GET", "/api/v1/", {200, "welcome", true}},
      {"GET", "/api/v1", {404, kNotFound, true}},  // the group's own 404
      {"GET", "/api/v1/nothing", {404, kNotFound, true}},
      {"DELETE", "/api/v1/nothing/deeper", {404, kNotFound, true}},
      {"POST", "/api/v1/ad/computer", {200, "computers", true}},
      {"GET", "/api/v1/ad/computer", {405, kNotAllowed, false}},  // without the group's middleware
      {"POST", "/api/v1/", {405, kNotAllowed, false}},
      {"POST", "/api/v1/ad/computer/PC01", {200, "computer cmpname=PC01", true}},
      {"POST", "/api/v1/ad/computer/a%2Fb", {200, "computer cmpname=a/b", true}},  // encoded slash stays inside
      {"POST", "/api/v1/ad/computer/PC%2001", {200, "computer cmpname=PC 01", true}},
      {"POST", "/api/v1/ad/user/jdoe/unlock", {200, "unlock sam=jdoe", true}},
      {"POST", "/api/v1/ad/user//unlock", {200, "unlock sam=", true}},  // empty: more path follows
      {"POST", "/api/v1/ad/group//addmember/x", {200, "addmember grp= sam=x", true}},
      {"POST", "/api/v1/ad/user/", {404, kNotFound, false}},  // empty final parameter: the framework's 404
      {"POST", "/api/v1/ad/computer/", {404, kNotFound, false}},
      {"GET", "/api/v1/rc/state/", {404, kNotFound, false}},
      {"POST", "/api/v1/ad/group/g/addmember/", {404, kNotFound, false}},
      {"GET", "/api/v1/rc/state", {200, "state", true}},
      {"GET", "/api/v1/rc/state/PC01", {200, "stateitem item=PC01", true}},
      {"GET", "/api/v1/rc/state/PC01/more", {404, kNotFound, true}},
      {"GET", "/api/v1/ls/sameserialnum", {404, kNotFound, true}},  // case-sensitive
      {"GET", "/API/v1/", {200, "static *=API/v1/", false}},
      {"GET", "/api/v2/x", {200, "static *=api/v2/x", false}},
      {"GET", "/", {200, "static *=", false}},
      {"POST", "/index.html", {405, kNotAllowed, false}},  // static files answer GET only
  };
  for (const auto& c : cases) {
    Outcome got = Call(*router, c.method, c.path);
    EXPECT_EQ(got.status, c.want.status) << c.method << " " << c.path;
    EXPECT_EQ(got.body, c.want.body) << c.method << " " << c.path;
    EXPECT_EQ(got.group_ran, c.want.group_ran) << c.method << " " << c.path;
  }
}

TEST(Router, ServerMiddlewareWrapsFrameworkAnswersToo) {
  Router router;
  router.Use(Mark("server"));
  // With no catch-all at the root, "/nothing" reaches the router's own 404 and not a group's.
  router.Get("/swagger/*", Named("viewer"));
  struct Case {
    const char* method;
    const char* path;
    int status;
  } cases[] = {{"GET", "/swagger/index.html", 200}, {"GET", "/nothing", 404}, {"POST", "/swagger/x", 405}};
  for (const auto& c : cases) {
    Outcome got = Call(router, c.method, c.path);
    EXPECT_EQ(got.status, c.status) << c.path;
    // Here the mark comes from the server's middleware; no group exists.
    EXPECT_TRUE(got.group_ran) << c.path;
  }
  // The Get above has already closed the door for Use.
  EXPECT_THROW(router.Use(Mark("late")), std::logic_error);
}

TEST(Router, HeadErrorsCarryTheStatusAlone) {
  auto router = ApiLikeRouter();
  Request req;
  req.method = "HEAD";
  // This path has a POST route only, so HEAD finds the node but no method. The Match keeps no
  // reference to the temporary segments.
  auto m = router->Resolve("HEAD", *SplitPath("/api/v1/ad/computer"));
  Response r = (*m.handler)(req);
  EXPECT_EQ(r.status, 405);
  EXPECT_TRUE(r.head_only);
}

// CleanPath drops a trailing slash and stops ".." at the root, while "..." is an ordinary name.
// SplitPath keeps the trailing slash as an empty last segment, which the router needs to tell "/a"
// from "/a/".
TEST(Path, CleanAndSplit) {
  struct Case {
    const char* in;
    const char* clean;
  } cases[] = {
      {"/", "/"},
      {"/a/b/", "/a/b"},
      {"/../x", "/x"},
      {"/a/../../b", "/b"},
      {"//a//./b", "/a/b"},
      {"/..", "/"},
      {"/a/b/../../../etc/passwd", "/etc/passwd"},
      {"/.../x", "/.../x"},
  };
  for (const auto& c : cases) EXPECT_EQ(CleanPath(c.in), c.clean) << c.in;
  // Split first, unescaped second: the encoded slash must not start a new segment.
  EXPECT_EQ(SplitPath("/a%2Fb/c/"), (std::vector<std::string>{"a/b", "c", ""}));
  EXPECT_EQ(SplitPath("/"), (std::vector<std::string>{""}));
  // An escape with a non-hex digit, or one cut off by the end as in the next check, fails the
  // whole path.
  EXPECT_FALSE(SplitPath("/a%zzb").has_value());
  EXPECT_FALSE(SplitPath("/a%2").has_value());
  // Either case of hex digit is accepted, "+" is not turned into a space, and the dots produced
  // here are left in place.
  EXPECT_EQ(PathUnescape("%2e%2E/%41+"), "../A+");
}

}  // namespace
}  // namespace Calvorex::Web
