#include "cli/GHAPIOutput.h"

#include <string_view>
#include <utility>
#include <vector>

#include "wire/Failure.h"
#include "wire/Text.h"

namespace zarvopr {
namespace {

[[noreturn]] void noHead(const GHCommandResult& result) {
  if (result.status == 4) fail(BrokerIssue::cliNotAuthenticated);
  auto error = std::string_view(result.error).substr(0, GHAPIOutput::kErrorTextLimit);
  // Invalid bytes cannot form either phrase, so they need no replacing.
  auto lower = text::lowercase(error);
  if (lower.find("gh auth login") != std::string::npos ||
      lower.find("not logged") != std::string::npos) {
    fail(BrokerIssue::cliNotAuthenticated);
  }
  fail(BrokerIssue::cliCommandFailed);
}

std::vector<std::string_view> lines(std::string_view head) {
  std::vector<std::string_view> result;
  size_t start = 0;
  while (start <= head.size()) {
    size_t end = head.find('\n', start);
    if (end == std::string_view::npos) end = head.size();
    result.push_back(text::trimWhitespace(head.substr(start, end - start)));
    start = end + 1;
  }
  return result;
}

int statusOf(std::string_view line) {
  std::vector<std::string_view> pieces;
  size_t start = 0;
  while (start < line.size()) {
    size_t end = line.find(' ', start);
    if (end == std::string_view::npos) end = line.size();
    if (end > start) pieces.push_back(line.substr(start, end - start));
    start = end + 1;
  }
  if (pieces.size() < 2 || !pieces[0].starts_with("HTTP/")) fail(BrokerIssue::responseInvalid);
  int status = 0;
  for (char c : pieces[1]) {
    if (c < '0' || c > '9' || status > 599) fail(BrokerIssue::responseInvalid);
    status = status * 10 + (c - '0');
  }
  if (status < 100 || status > 599) fail(BrokerIssue::responseInvalid);
  return status;
}

std::string_view trimSpacesAndTabs(std::string_view text) {
  size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string_view::npos) return {};
  return text.substr(begin, text.find_last_not_of(" \t") - begin + 1);
}

void retain(GHAPIOutput& output, std::string_view line) {
  size_t colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0 || colon + 1 == line.size()) return;
  auto name = text::lowercase(line.substr(0, colon));
  auto value = std::string(trimSpacesAndTabs(line.substr(colon + 1)));
  if (name == "retry-after") output.retryAfter = value;
  if (name == "x-ratelimit-remaining") output.remaining = value;
  if (name == "x-ratelimit-reset") output.reset = value;
}

// Everything but the body, and where the body starts.
GHAPIOutput parseHead(const GHCommandResult& result, size_t& bodyStart) {
  std::string_view printed(result.output);
  size_t separator = printed.find("\r\n\r\n");
  size_t separatorLength = 4;
  if (separator == std::string_view::npos) {
    separator = printed.find("\n\n");
    separatorLength = 2;
  }
  // npos (no separator at all) is over the limit too.
  if (separator > GHAPIOutput::kHeadLimit) noHead(result);
  auto head = printed.substr(0, separator);
  if (!text::isValidUtf8(head)) noHead(result);
  auto headLines = lines(head);
  GHAPIOutput output;
  output.status = statusOf(headLines.front());
  for (size_t i = 1; i < headLines.size(); ++i) retain(output, headLines[i]);
  bodyStart = separator + separatorLength;
  if (printed.size() - bodyStart > GHAPIOutput::kBodyLimit) fail(BrokerIssue::resultLimit);
  return output;
}

}  // namespace

GHAPIOutput GHAPIOutput::parse(const GHCommandResult& result) {
  size_t bodyStart = 0;
  GHAPIOutput output = parseHead(result, bodyStart);
  output.body = result.output.substr(bodyStart);
  return output;
}

GHAPIOutput GHAPIOutput::parse(GHCommandResult&& result) {
  size_t bodyStart = 0;
  GHAPIOutput output = parseHead(result, bodyStart);
  // A body of megabytes is kept once: the printed text becomes the body.
  result.output.erase(0, bodyStart);
  output.body = std::move(result.output);
  return output;
}

}  // namespace zarvopr
