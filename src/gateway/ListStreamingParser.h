#pragma once

#include <boost/json/value.hpp>
#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

namespace zarvopr {

// Receives the elements of the streamed lists, one at a time, in answer order.
class ListConsumer {
 public:
  virtual ~ListConsumer() = default;
  // The list at a path begins. A path met again (a repeated key) begins
  // again: its earlier elements no longer belong to the answer, because the
  // last of repeated keys is the one that counts.
  virtual void listBegins(size_t list) = 0;
  // `element` and everything it shares storage with is valid only during the
  // call.
  virtual void element(size_t list, size_t index, const boost::json::value& element) = 0;
};

// Receives the elements of a list inside the streamed elements as parse
// events, never built as trees. Keys and strings arrive whole.
class ValueReader {
 public:
  virtual ~ValueReader() = default;
  // `positions`: the array positions the "*" steps of the path stood for.
  virtual void listBegins(std::span<const size_t> positions) = 0;
  virtual void elementBegins() = 0;
  virtual void elementEnds() = 0;
  virtual void objectBegins() = 0;
  virtual void objectEnds() = 0;
  virtual void arrayBegins() = 0;
  virtual void arrayEnds() = 0;
  virtual void key(std::string_view key) = 0;
  virtual void string(std::string_view text) = 0;
  virtual void null() = 0;
  virtual void otherScalar() = 0;  // a number or a boolean
};

struct StreamedLists {
  std::vector<std::vector<std::string_view>> paths = {};  // object keys from the root
  // Optionally, a list inside each streamed element, its path relative to the
  // element: object keys, and "*" for any position of an array. It is left
  // empty in the element handed to the consumer; its elements go to `reader`.
  std::vector<std::string_view> innerPath = {};
  ValueReader* reader = nullptr;
};

// Parses one JSON answer, handing each element of the lists found at
// `lists.paths` to `consumer` as soon as the element is complete, so a large
// answer never exists as one tree: only the rest of it and one element at a
// time. An element's inner lists reach `lists.reader` before the element
// reaches the consumer. Returns the rest, with each streamed list left as an
// empty array. Throws BrokerFailure(responseInvalid) when `body` is not
// exactly one JSON document; limits are those of boost::json::parse.
boost::json::value parseStreamingLists(std::string_view body, const StreamedLists& lists,
                                       ListConsumer& consumer);

}  // namespace zarvopr
