#include "cli/GHRequestCheck.h"

#include <array>
#include <boost/json.hpp>
#include <boost/json/basic_parser_impl.hpp>
#include <boost/url/parse.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "wire/RepositoryName.h"

namespace zarvopr {
namespace {

struct RouteRule {
  std::vector<std::string_view> segments;  // "{owner}", "{repo}", "{n}", "{id}" are placeholders
  std::vector<std::string_view> methods;
};

const std::vector<RouteRule>& routeTable() {
  static const std::vector<RouteRule> table = {
      {{"graphql"}, {"POST"}},
      {{"user"}, {"GET"}},
      {{"repos", "{owner}", "{repo}"}, {"GET"}},
      {{"repos", "{owner}", "{repo}", "pulls"}, {"GET"}},
      {{"repos", "{owner}", "{repo}", "pulls", "{n}"}, {"GET", "PATCH"}},
      {{"repos", "{owner}", "{repo}", "pulls", "{n}", "reviews"}, {"GET", "POST"}},
      {{"repos", "{owner}", "{repo}", "pulls", "{n}", "requested_reviewers"}, {"POST"}},
      {{"repos", "{owner}", "{repo}", "issues", "{n}", "timeline"}, {"GET"}},
      {{"repos", "{owner}", "{repo}", "issues", "{n}", "comments"}, {"POST"}},
      {{"repos", "{owner}", "{repo}", "actions", "runs", "{id}"}, {"GET"}},
      {{"repos", "{owner}", "{repo}", "actions", "runs", "{id}", "rerun-failed-jobs"}, {"POST"}},
  };
  return table;
}

bool isPositiveDecimal(std::string_view text) {
  if (text.empty() || text.front() == '0') return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::vector<std::string_view> segmentsOf(std::string_view path) {
  std::vector<std::string_view> segments;
  size_t start = 1;  // after the leading "/"
  while (true) {
    size_t end = path.find('/', start);
    segments.push_back(path.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) return segments;
    start = end + 1;
  }
}

bool matches(const RouteRule& rule, const std::vector<std::string_view>& segments) {
  if (rule.segments.size() != segments.size()) return false;
  for (size_t i = 0; i < segments.size(); ++i) {
    auto pattern = rule.segments[i];
    if (pattern == "{n}" || pattern == "{id}") {
      if (!isPositiveDecimal(segments[i])) return false;
    } else if (pattern == "{owner}" || pattern == "{repo}") {
      continue;  // checked as a pair below
    } else if (pattern != segments[i]) {
      return false;
    }
  }
  if (rule.segments.size() >= 3 && rule.segments[1] == "{owner}") {
    return RepositoryName::isValid(std::string(segments[1]) + "/" + std::string(segments[2]));
  }
  return true;
}

bool hasPlainCharacters(std::string_view route) {
  if (!route.starts_with('/') || route.starts_with("//")) return false;
  for (char c : route) {
    if (c == '%' || c == '\\' || c < '!' || c > '~') return false;
  }
  return true;
}

// The path the URL parser sees after the origin, or nothing when origin and
// route do not form a URL without a fragment and with a query free of "{".
std::optional<std::string> parsedPath(std::string_view route, const GitHubHost& host) {
  auto origin = host.apiOrigin();
  // The parsed view points into `text`, which must outlive it.
  std::string text = origin + std::string(route);
  auto url = boost::urls::parse_uri(text);
  if (!url || url->has_fragment()) return std::nullopt;
  if (url->has_query() && url->encoded_query().find('{') != std::string_view::npos) {
    return std::nullopt;
  }
  std::string path(url->encoded_path());
  auto base = boost::urls::parse_uri(origin);
  if (!base) return std::nullopt;
  std::string prefix(base->encoded_path());
  if (!path.starts_with(prefix) || !path.substr(prefix.size()).starts_with('/')) {
    return std::nullopt;
  }
  return path.substr(prefix.size());
}

const RouteRule* ruleFor(std::string_view path, std::string_view method) {
  auto segments = segmentsOf(path);
  for (const auto& rule : routeTable()) {
    if (!matches(rule, segments)) continue;
    for (auto allowed : rule.methods) {
      if (allowed == method) return &rule;
    }
  }
  return nullptr;
}

bool hasRightEffect(const CLIAPIRequest& request, std::string_view path) {
  bool read = request.effect == CLIAPIRequest::Effect::read;
  if (request.method == "GET") return read;
  if (request.method == "POST" && path == "/graphql") return read;
  return !read;
}

bool isWordCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Whether the words of the query outside comments include "mutation" or
// "subscription". A "#" opens a comment only outside a string, so strings are
// followed (their words still count); a string left open is refused, as
// GitHub refuses the document.
bool mayWrite(std::string_view query) {
  enum class In { code, comment, string, blockString } in = In::code;
  constexpr std::string_view kBlockQuote = R"(""")";
  constexpr std::string_view kEscapedBlockQuote = R"(\""")";
  std::string word;
  auto endWord = [&] {
    bool writing = word == "mutation" || word == "subscription";
    word.clear();
    return writing;
  };
  for (size_t i = 0; i < query.size(); ++i) {
    const char c = query[i];
    const bool lineEnd = c == '\n' || c == '\r';
    if (in == In::comment) {
      if (lineEnd) in = In::code;
      continue;
    }
    if (isWordCharacter(c)) {
      word.push_back(c);
      continue;
    }
    if (endWord()) return true;
    const auto rest = query.substr(i);
    if (in == In::code) {
      if (c == '#') {
        in = In::comment;
      } else if (rest.starts_with(kBlockQuote)) {
        in = In::blockString;
        i += kBlockQuote.size() - 1;
      } else if (c == '"') {
        in = In::string;
      }
    } else if (in == In::string) {
      if (lineEnd) return true;
      if (c == '\\') {
        ++i;  // the escaped character ends a word and is no part of one
      } else if (c == '"') {
        in = In::code;
      }
    } else if (rest.starts_with(kEscapedBlockQuote)) {
      i += kEscapedBlockQuote.size() - 1;
    } else if (rest.starts_with(kBlockQuote)) {
      in = In::code;
      i += kBlockQuote.size() - 1;
    }
  }
  return endWord() || in == In::string || in == In::blockString;
}

// The parse events of a JSON text, noting whether an object repeats a key:
// parsers differ on which copy wins, and the body reaches GitHub as it is.
class RepeatedKeyFinder {
 public:
  static constexpr size_t max_object_size = boost::json::object::max_size();
  static constexpr size_t max_array_size = boost::json::array::max_size();
  static constexpr size_t max_key_size = boost::json::string::max_size();
  static constexpr size_t max_string_size = boost::json::string::max_size();

  bool on_document_begin(boost::json::error_code&) { return true; }
  bool on_document_end(boost::json::error_code&) { return true; }
  bool on_object_begin(boost::json::error_code&) {
    keys_.emplace_back();
    return true;
  }
  bool on_object_end(size_t, boost::json::error_code&) {
    keys_.pop_back();
    return true;
  }
  bool on_array_begin(boost::json::error_code&) { return true; }
  bool on_array_end(size_t, boost::json::error_code&) { return true; }
  bool on_key_part(boost::json::string_view part, size_t, boost::json::error_code&) {
    key_.append(part.data(), part.size());
    return true;
  }
  bool on_key(boost::json::string_view part, size_t, boost::json::error_code& error) {
    key_.append(part.data(), part.size());
    bool fresh = keys_.back().insert(std::move(key_)).second;
    key_.clear();
    if (!fresh) error = boost::json::error::syntax;
    return fresh;
  }
  bool on_string_part(boost::json::string_view, size_t, boost::json::error_code&) { return true; }
  bool on_string(boost::json::string_view, size_t, boost::json::error_code&) { return true; }
  bool on_number_part(boost::json::string_view, boost::json::error_code&) { return true; }
  bool on_int64(int64_t, boost::json::string_view, boost::json::error_code&) { return true; }
  bool on_uint64(uint64_t, boost::json::string_view, boost::json::error_code&) { return true; }
  bool on_double(double, boost::json::string_view, boost::json::error_code&) { return true; }
  bool on_bool(bool, boost::json::error_code&) { return true; }
  bool on_null(boost::json::error_code&) { return true; }
  bool on_comment_part(boost::json::string_view, boost::json::error_code&) { return true; }
  bool on_comment(boost::json::string_view, boost::json::error_code&) { return true; }

 private:
  std::vector<std::set<std::string>> keys_;  // one set per open object
  std::string key_;
};

// Also false for text that is not JSON.
bool isJsonWithoutRepeatedKeys(std::string_view text) {
  boost::json::basic_parser<RepeatedKeyFinder> parser(boost::json::parse_options{});
  boost::json::error_code error;
  size_t consumed = parser.write_some(false, text.data(), text.size(), error);
  return !error && consumed == text.size() && parser.done();
}

}  // namespace

std::string_view GHRequestCheck::pathOf(std::string_view route) {
  return route.substr(0, route.find('?'));
}

bool GHRequestCheck::isReadOnlyGraphQL(std::string_view body) {
  if (body.size() > kGraphQLBodyLimit || !isJsonWithoutRepeatedKeys(body)) return false;
  boost::system::error_code error;
  auto value = boost::json::parse(body, error);
  if (error || !value.is_object()) return false;
  const auto& object = value.get_object();
  for (const auto& member : object) {
    auto key = member.key();
    if (key != "query" && key != "variables" && key != "operationName") return false;
  }
  const auto* query = object.if_contains("query");
  if (query == nullptr || !query->is_string()) return false;
  return !mayWrite(query->get_string());
}

bool GHRequestCheck::isPermitted(const CLIAPIRequest& request, const GitHubHost& host) {
  if (!hasPlainCharacters(request.route)) return false;
  auto path = parsedPath(request.route, host);
  if (!path || ruleFor(*path, request.method) == nullptr) return false;
  bool wantsBody = request.method == "POST" || request.method == "PATCH";
  if (request.body.has_value() != wantsBody) return false;
  if (!hasRightEffect(request, *path)) return false;
  if (*path == "/graphql") return isReadOnlyGraphQL(*request.body);
  return true;
}

}  // namespace zarvopr
