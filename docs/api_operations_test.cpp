/*
 * Checks the path parser on small cases, then walks the whole operation table and holds each entry
 * against the record definitions, the tag constants and the parameter descriptions. No document is
 * written here: the checks catch an entry that would lead to a reference without a definition or a
 * parameter without a description.
 */
#include "docs/api_operations.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>

#include "docs/schema.hpp"

namespace Calvorex::Docs {
namespace {

TEST(PathParamNames, NamesBetweenBracesInOrder) {
  struct {
    const char* path;
    std::vector<std::string_view> names;
  } cases[] = {
      {"/ls/asset", {}}, {"/ls/asset/{item}", {"item"}}, {"/ad/group/{grp}/addmember/{sam}", {"grp", "sam"}},
      {"/x/{}", {""}},   {"/x/{a}/{b", {"a"}},  // unclosed: ends the list
  };
  for (const auto& c : cases) EXPECT_EQ(PathParamNames(c.path), c.names) << c.path;
}

// What the document cannot show by itself: each entry of the table is
// complete, so that adding a route is the one entry.
TEST(ApiOperations, EveryEntryIsComplete) {
  std::set<std::string> definitions;
  for (const Definition& d : ApiDefinitions()) definitions.insert(d.name);
  const std::set<std::string> tags = {kTagDirectory, kTagInventory, kTagRemoteControl, kTagMonitoring};
  std::set<std::pair<std::string, std::string>> seen;
  for (const DocOperation& op : ApiOperations()) {
    // Prefixes the failure messages with method and path, since the loop covers the whole table.
    std::string where = std::string(op.method) + " " + op.path;
    EXPECT_TRUE(std::string_view(op.method) == "get" || std::string_view(op.method) == "post") << where;
    // The key is path and method together, so one path may have both a get and a post; only an
    // exact repeat fails.
    EXPECT_TRUE(seen.emplace(op.path, op.method).second) << where << " twice";
    EXPECT_TRUE(tags.count(op.tag)) << where;
    for (std::string_view name : PathParamNames(op.path)) {
      EXPECT_NE(PathParamDescription(op, name), nullptr) << where << " {" << name << "}";
    }
    EXPECT_FALSE(op.responses.empty()) << where;
    for (const DocResponse& r : op.responses) {
      // The definitions carry the prefix, so a schema of GetInput is looked up as
      // Calvorex.GetInput.
      EXPECT_TRUE(definitions.count(std::string("Calvorex.") + r.schema)) << where << " " << r.schema;
    }
  }
}

}  // namespace
}  // namespace Calvorex::Docs
