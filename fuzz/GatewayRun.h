#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <optional>
#include <utility>

#include "cli/CLIRequestFailure.h"
#include "gateway/SubmissionFailure.h"
#include "support/RunAwaitable.h"
#include "wire/Failure.h"
#include "wire/FailureRecords.h"

namespace zarvopr::fuzzing {

// Runs one gateway operation to its end. The failures a caller is promised
// count as answers (none); anything else escapes and is a finding.
template <typename T>
std::optional<T> answerOf(boost::asio::awaitable<T> task) {
  boost::asio::io_context io;
  try {
    return testing::runAwaitable(io, std::move(task));
  } catch (const BrokerFailure&) {
  } catch (const SubmissionFailure&) {
  } catch (const CLIRequestFailure&) {
  } catch (const ConnectionFailure&) {
  } catch (const ThrottleFailure&) {
  }
  return std::nullopt;
}

inline bool completed(boost::asio::awaitable<void> task) {
  boost::asio::io_context io;
  try {
    testing::runAwaitable(io, std::move(task));
    return true;
  } catch (const BrokerFailure&) {
  } catch (const SubmissionFailure&) {
  } catch (const CLIRequestFailure&) {
  }
  return false;
}

}  // namespace zarvopr::fuzzing
