// The streaming parser against boost::json::parse on the same bytes: both
// refuse, or the rest with the streamed elements put back is the same tree.
#include <boost/json.hpp>
#include <map>
#include <vector>

#include "FuzzInput.h"
#include "gateway/ListStreamingParser.h"
#include "wire/Failure.h"

namespace {

namespace json = boost::json;

const std::vector<std::vector<std::string_view>> kPaths = {
    {"data", "requested", "nodes"}, {"data", "authored", "nodes"}, {"a"}, {"a", "b"}};

struct Recorder : zarvopr::ListConsumer {
  std::map<size_t, json::array> lists;
  void listBegins(size_t list) override { lists[list].clear(); }
  void element(size_t list, size_t index, const json::value& element) override {
    if (index != lists[list].size()) zarvopr::fuzzing::broken();
    lists[list].push_back(element);
  }
};

void putBack(json::value& rest, const Recorder& recorder) {
  for (const auto& [list, elements] : recorder.lists) {
    json::value* at = &rest;
    for (auto key : kPaths[list]) {
      if (!at || !at->is_object()) {
        at = nullptr;
        break;
      }
      at = at->as_object().if_contains(key);
    }
    if (!at || !at->is_array()) continue;
    if (!at->as_array().empty()) zarvopr::fuzzing::broken();
    *at = elements;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto text = zarvopr::fuzzing::textOf(data, size);
  json::error_code error;
  const json::value expected = json::parse(text, error);
  Recorder recorder;
  json::value rest;
  try {
    rest = zarvopr::parseStreamingLists(text, {.paths = kPaths}, recorder);
  } catch (const zarvopr::BrokerFailure& failure) {
    if (!error || failure.issue() != zarvopr::BrokerIssue::responseInvalid) {
      zarvopr::fuzzing::broken();
    }
    return 0;
  }
  if (error) zarvopr::fuzzing::broken();
  putBack(rest, recorder);
  // As text: Boost.JSON 1.81 reads "0e999" as NaN, which equals nothing.
  if (json::serialize(rest) != json::serialize(expected)) zarvopr::fuzzing::broken();
  return 0;
}
