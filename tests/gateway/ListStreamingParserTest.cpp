/*
 * Checks a parser that hands the elements of chosen arrays to a consumer one at a time and returns
 * the rest of the document with those arrays left empty. Recorder collects the elements and
 * reassembled() puts them back into the rest; the result must equal what boost::json::parse makes
 * of the same text, so that library is the reference. The other tests fix the order of
 * listBegins() calls for a repeated list and the failure raised when the input is not exactly one
 * valid document.
 */
#include "gateway/ListStreamingParser.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <map>
#include <string>
#include <vector>

#include "wire/Failure.h"

namespace zarvopr {
namespace {

namespace json = boost::json;

// A path's position is the list number passed to the consumer: 0 for data.a.nodes, 1 for
// data.b.nodes. The views point at string literals, so they stay valid for the whole run.
const std::vector<std::vector<std::string_view>> kPaths = {{"data", "a", "nodes"},
                                                           {"data", "b", "nodes"}};

// Keeps what a list's last beginning delivered, as text, and checks indexes.
struct Recorder : ListConsumer {
  std::map<size_t, std::vector<std::string>> lists;
  std::vector<size_t> begins;

  void listBegins(size_t list) override {
    begins.push_back(list);
    // Indexes restart at 0 when a repeated key begins the list again, so the earlier elements have
    // to go or the check in element() would fail.
    lists[list].clear();
  }
  void element(size_t list, size_t index, const json::value& element) override {
    EXPECT_EQ(index, lists[list].size());
    lists[list].push_back(json::serialize(element));
  }
};

// Puts the streamed elements back where the parser took them from.
json::value reassembled(json::value rest, const Recorder& recorder) {
  for (const auto& [list, elements] : recorder.lists) {
    json::value* at = &rest;
    for (auto key : kPaths[list]) {
      if (!at->is_object() || !at->as_object().contains(key)) {
        at = nullptr;
        break;
      }
      at = &at->as_object()[key];
    }
    // A recorded list may have no array left in the rest. When "a" is given twice, first with
    // nodes [1] and then with nodes 5, the second wins, so the recorded 1 is left out.
    if (!at || !at->is_array()) continue;
    EXPECT_TRUE(at->as_array().empty());
    for (const auto& text : elements) at->as_array().push_back(json::parse(text));
  }
  return rest;
}

TEST(ListStreamingParserTest, TheRestAndTheElementsMakeUpTheWholeAnswer) {
  const std::string longEscaped = std::string(5000, 'x') + "\\n\\u00e9" + std::string(5000, 'y');
  const std::vector<std::string> answers = {
      R"({"data":{"a":{"count":2,"nodes":[{"id":1,"x":[1,[2]]},null,"s",3,-4,1.5,true,[],{}]}}})",
      R"({"data":{"b":{"nodes":[]},"a":{"nodes":[{"nodes":[1]}]}},"errors":[{"type":"X"}]})",
      // Repeated keys: the last one counts, at every level.
      R"({"data":{"a":{"nodes":[1,2]},"a":{"nodes":[3]}}})",
      R"({"data":{"a":{"nodes":[1,2],"nodes":[4]}}})",
      R"({"data":{"a":{"nodes":[1]}},"data":{"b":{"nodes":[2]}}})",
      R"({"data":{"a":{"nodes":[1]},"a":{"nodes":5}}})",
      // Not a path: inside a list, below another key, or not an array.
      R"({"data":[{"a":{"nodes":[1]}}],"x":{"a":{"nodes":[2]}}})",
      R"({"data":{"a":{"nodes":{"0":1}},"b":{"nodes":"[1]"}}})",
      R"([{"data":{"a":{"nodes":[1]}}}])",
      R"("data")",
      // Escapes and long strings arrive in parts.
      R"({"data":{"a":{"nodes":[")" + longEscaped + R"(",{")" + longEscaped + R"(":")" +
          longEscaped + R"("}]},")" + longEscaped + R"(":1}})",
      R"({"da\u0074a":{"\u0061":{"nodes":["\ud83d\ude00"]}}})",
  };
  for (const auto& answer : answers) {
    SCOPED_TRACE(answer.substr(0, 120));
    Recorder recorder;
    json::value rest = parseStreamingLists(answer, {.paths = kPaths}, recorder);
    EXPECT_EQ(reassembled(std::move(rest), recorder), json::parse(answer));
  }
}

TEST(ListStreamingParserTest, ARepeatedListBeginsAgain) {
  Recorder recorder;
  parseStreamingLists(R"({"data":{"a":{"nodes":[1,2]},"b":{"nodes":[]},"a":{"nodes":[3]}}})",
                      {.paths = kPaths}, recorder);
  // List 1 begins although it is empty, and the second "a" begins list 0 again, which leaves just
  // its own element 3.
  EXPECT_EQ(recorder.begins, (std::vector<size_t>{0, 1, 0}));
  EXPECT_EQ(recorder.lists[0], (std::vector<std::string>{"3"}));
}

TEST(ListStreamingParserTest, AnythingButOneDocumentIsInvalid) {
  const std::vector<std::string> answers = {
      "",
      " ",
      R"({"data":{"a":{"nodes":[1,2)",
      R"({"data":{"a":{"nodes":[1]}}} {})",
      R"({"data":{"a":{"nodes":[1]}}}x)",
      R"({"data":{"a":{"nodes":[01]}}})",
      R"({"data":{"a":{"nodes":["\x"]}}})",
      R"({"data":{"a":{"nodes":[1,]}}})",
      // Deeper than boost::json::parse allows.
      R"({"data":{"a":{"nodes":[)" + std::string(40, '[') + std::string(40, ']') + "]}}}",
  };
  for (const auto& answer : answers) {
    SCOPED_TRACE(answer);
    Recorder recorder;
    try {
      parseStreamingLists(answer, {.paths = kPaths}, recorder);
      ADD_FAILURE() << "parsed";
    } catch (const BrokerFailure& failure) {
      EXPECT_EQ(failure.issue(), BrokerIssue::responseInvalid);
    }
  }
}

}  // namespace
}  // namespace zarvopr
