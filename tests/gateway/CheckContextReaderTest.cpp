#include "gateway/CheckContextReader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/StreamedDecoding.h"

namespace zarvopr {
namespace {

using testing::decodedFromStream;
using testing::decodedFromTrees;

std::string answerWith(const std::string& contexts) {
  return R"({"data":{"nodes":[{"commits":{"nodes":[{"commit":{"oid":"a","statusCheckRollup":)"
         R"({"state":"SUCCESS","contexts":{"nodes":)" +
         contexts + "}}}}]}}]}}";
}

// Every case is decoded from its tree and from the stream; they must agree.
TEST(CheckContextReaderTest, ReadsContextsAsTheirTreesDecode) {
  struct Case {
    const char* label;
    std::string answer;
    bool refused;  // whether the node is refused
  };
  const std::vector<Case> cases = {
      {"every member",
       answerWith(R"([{"id":"CR_1","name":"build","detailsUrl":"https://x.dev/1","summary":"s",)"
                  R"("status":"COMPLETED","conclusion":"SUCCESS","deployment":{"id":"DE_1",)"
                  R"("commitOid":"a"},"checkSuite":{"app":{"slug":"ci"}}},)"
                  R"({"id":"SC_1","context":"ci/x","targetUrl":"https://y.dev","state":"PENDING"},)"
                  R"(null,{}])"),
       false},
      {"nulls are absent", answerWith(R"([{"name":null,"checkSuite":null,"deployment":null}])"),
       false},
      {"unknown members of any shape",
       answerWith(R"([{"x":{"name":5,"y":[{"z":1}]},"w":[1,[2,{}]],"name":"n"}])"), false},
      {"a text of the wrong type", answerWith(R"([{"name":5}])"), true},
      {"an object for a text", answerWith(R"([{"summary":{"a":"b"}}])"), true},
      {"an element that is not an object", answerWith(R"([{"name":"a"},"b"])"), true},
      {"a list element", answerWith(R"([[{"name":"a"}]])"), true},
      {"the last repeated key counts", answerWith(R"([{"name":5,"name":"n"}])"), false},
      {"the last repeated key refuses", answerWith(R"([{"name":"n","name":[]}])"), true},
      {"a repeated text cleared by null", answerWith(R"([{"name":"n","name":null}])"), false},
      {"a lenient deployment",
       answerWith(R"([{"deployment":{"id":5,"commitOid":{"a":1}}},{"deployment":"x"}])"), false},
      {"a repeated deployment", answerWith(R"([{"deployment":{"id":"D"},"deployment":7}])"), false},
      {"a deployment's repeated id", answerWith(R"([{"deployment":{"id":"D","id":false}}])"),
       false},
      {"a check suite of the wrong type", answerWith(R"([{"checkSuite":[]}])"), true},
      {"an app of the wrong type", answerWith(R"([{"checkSuite":{"app":"x"}}])"), true},
      {"a slug of the wrong type", answerWith(R"([{"checkSuite":{"app":{"slug":1}}}])"), true},
      {"a later app mends an earlier one",
       answerWith(R"([{"checkSuite":{"app":{"slug":1},"app":{"slug":"ok"}}}])"), false},
      {"a later check suite mends an earlier one",
       answerWith(R"([{"checkSuite":{"app":7},"checkSuite":{"other":1}}])"), false},
      {"a later slug refuses", answerWith(R"([{"checkSuite":{"app":{"slug":"a","slug":{}}}}])"),
       true},
      {"unknown keys in the suite", answerWith(R"([{"checkSuite":{"x":{"app":5},"app":null}}])"),
       false},
      {"a repeated contexts list",
       R"({"data":{"nodes":[{"commits":{"nodes":[{"commit":{"oid":"a","statusCheckRollup":)"
       R"({"state":"S","contexts":{"nodes":[{"name":1}],"nodes":[{"name":"b"}]}}}}]}}]}})",
       false},
      {"contexts of several commits",
       R"({"data":{"nodes":[{"commits":{"nodes":[{"commit":{"oid":"a","statusCheckRollup":)"
       R"({"state":"S","contexts":{"nodes":[{"name":"a"}]}}}},{"commit":{"oid":"b",)"
       R"("statusCheckRollup":{"state":"S","contexts":{"nodes":[null,{"name":"b"}]}}}}]}}]}})",
       false},
      {"a repeated commits list",
       R"({"data":{"nodes":[{"commits":{"nodes":[{"commit":{"oid":"a","statusCheckRollup":)"
       R"({"state":"S","contexts":{"nodes":[{"name":"a"}]}}}}]},"commits":{"nodes":[{"commit":)"
       R"({"oid":"b","statusCheckRollup":{"state":"S","contexts":{"nodes":[]}}}}]}}]}})",
       false},
      {"long texts with escapes",
       answerWith(R"([{"summary":")" + std::string(6000, 'a') + R"(\n\u00e9\"",")" +
                  std::string(5000, 'k') + R"(":1,"name":"\u0041"}])"),
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto fromTrees = decodedFromTrees(c.answer);
    const auto fromStream = decodedFromStream(c.answer);
    ASSERT_TRUE(fromTrees.has_value());
    ASSERT_TRUE(fromStream.has_value());
    EXPECT_EQ(*fromStream, *fromTrees);
    ASSERT_EQ(fromTrees->size(), 1u);
    EXPECT_EQ(!fromTrees->front().has_value(), c.refused);
  }
}

}  // namespace
}  // namespace zarvopr
