#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/json/value.hpp>
#include <cstddef>
#include <utility>
#include <variant>

#include "support/RunAwaitable.h"
#include "wire/Failure.h"

namespace zarvopr::testing {

// What a gateway call ended with: its value, or the issue it failed with.
template <typename T>
using Outcome = std::variant<T, BrokerIssue>;

template <typename T>
Outcome<T> outcomeOf(boost::asio::awaitable<T> task) {
  boost::asio::io_context io;
  try {
    return runAwaitable(io, std::move(task));
  } catch (const BrokerFailure& failure) {
    return failure.issue();
  }
}

// Positions count the values of a document in preorder, the root being 0, so
// that a test can reach every value of an answer, however deeply nested.
inline boost::json::value* valueAt(boost::json::value& root, size_t& position) {
  if (position == 0) return &root;
  --position;
  if (root.is_object()) {
    for (auto& member : root.get_object()) {
      if (auto found = valueAt(member.value(), position)) return found;
    }
  } else if (root.is_array()) {
    for (auto& element : root.get_array()) {
      if (auto found = valueAt(element, position)) return found;
    }
  }
  return nullptr;
}

inline bool hasPosition(const boost::json::value& document, size_t position) {
  boost::json::value probe = document;
  return valueAt(probe, position) != nullptr;
}

// `document` with the value at `position` (which must exist) replaced.
inline boost::json::value replacedAt(const boost::json::value& document, size_t position,
                                     const boost::json::value& replacement) {
  boost::json::value changed = document;
  *valueAt(changed, position) = replacement;
  return changed;
}

}  // namespace zarvopr::testing
