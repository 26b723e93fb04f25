#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "wire/Date.h"
#include "wire/ReviewVerdict.h"

namespace zarvopr {

// The body of the review write.
struct ReviewPayload {
  std::string event;      // "COMMENT", "REQUEST_CHANGES" or "APPROVE"
  std::string commit_id;  // the revision the user looked at
  std::optional<std::string> body;

  // The text goes out exactly as the user wrote it; a blank one is left out.
  static ReviewPayload of(ReviewVerdict verdict, std::string revision,
                          const std::optional<std::string>& text);
  // Compact JSON. Throws BrokerFailure when the writer refuses the value.
  std::string encode() const;
};

// The review state GitHub reports for a review submitted with `verdict`.
std::string_view expectedReviewState(ReviewVerdict verdict);

// Reads a timestamp of a review or a review request strictly: the internet
// date-time shape with at most nine fraction digits and "Z" or ±hh:mm, and a
// calendar date that exists (February 30 is refused, not rolled over).
// Throws BrokerFailure(responseInvalid).
Date parseReviewTimestamp(std::string_view text);

}  // namespace zarvopr
