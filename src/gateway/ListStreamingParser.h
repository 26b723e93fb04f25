#pragma once

#include <boost/json/value.hpp>
#include <cstddef>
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

// Parses one JSON answer, handing each element of the lists found at `paths`
// (object keys from the root) to `consumer` as soon as the element is
// complete, so a large answer never exists as one tree: only the rest of it
// and one element at a time. Returns the rest, with each streamed list left
// as an empty array. Throws BrokerFailure(responseInvalid) when `body` is not
// exactly one JSON document; limits are those of boost::json::parse.
boost::json::value parseStreamingLists(std::string_view body,
                                       const std::vector<std::vector<std::string_view>>& paths,
                                       ListConsumer& consumer);

}  // namespace zarvopr
