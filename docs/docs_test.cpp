#include "docs/docs.hpp"

#include <gtest/gtest.h>

namespace Calvorex::Docs {
namespace {

// The document is rendered once: every read serves the same bytes, with the
// template's one action filled in.
TEST(ApiDocument, RenderedOnceAndServedFromTheRegistry) {
  const std::string& doc = ReadDoc();
  EXPECT_EQ(&ReadDoc(), &doc);
  EXPECT_EQ(doc, RenderTemplate(DocTemplate(), swaggerInfo).value());
  EXPECT_EQ(doc.find("{{"), std::string::npos);
  EXPECT_NE(doc.find("\"schemes\": [\"https\"]"), std::string::npos) << doc.substr(0, 80);

  const std::string* registered = ReadRegisteredDoc("swagger");
  ASSERT_NE(registered, nullptr);
  EXPECT_EQ(registered, &doc);
  EXPECT_EQ(ReadRegisteredDoc("other"), nullptr);
}

}  // namespace
}  // namespace Calvorex::Docs
