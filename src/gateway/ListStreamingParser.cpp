#include "gateway/ListStreamingParser.h"

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/monotonic_resource.hpp>
#include <boost/json/value_stack.hpp>
#include <memory>
#include <optional>
#include <string>

#include "wire/Failure.h"

namespace zarvopr {
namespace {

namespace json = boost::json;
using Paths = std::vector<std::vector<std::string_view>>;

// Most elements fit, so building one usually allocates nothing.
constexpr size_t kElementArena = 256 * 1024;

// The parse events of basic_parser, routed to one of two builders: the rest
// of the answer, or the element being read. Nesting is followed only as deep
// as the longest path, which is all that matching needs.
class Router {
 public:
  static constexpr size_t max_object_size = json::object::max_size();
  static constexpr size_t max_array_size = json::array::max_size();
  static constexpr size_t max_key_size = json::string::max_size();
  static constexpr size_t max_string_size = json::string::max_size();

  Router(const Paths& paths, ListConsumer& consumer)
      : paths_(paths),
        consumer_(consumer),
        arenaBuffer_(std::make_unique<unsigned char[]>(kElementArena)),
        arena_(arenaBuffer_.get(), kElementArena) {
    size_t deepest = 0;
    for (const auto& path : paths_) deepest = std::max(deepest, path.size());
    frames_.resize(deepest);
    rest_.reset(json::make_shared_resource<json::monotonic_resource>());
  }

  json::value release() { return rest_.release(); }

  bool on_document_begin(json::error_code&) { return true; }
  bool on_document_end(json::error_code&) { return true; }

  bool on_object_begin(json::error_code&) { return open(true); }
  bool on_array_begin(json::error_code&) { return open(false); }

  bool on_object_end(size_t n, json::error_code&) {
    close();
    if (!streaming()) {
      rest_.push_object(n);
      return true;
    }
    element_.push_object(n);
    if (depth_ == listDepth_) completeElement();
    return true;
  }

  bool on_array_end(size_t n, json::error_code&) {
    close();
    if (!streaming()) {
      rest_.push_array(n);
    } else if (depth_ >= listDepth_) {
      element_.push_array(n);
      if (depth_ == listDepth_) completeElement();
    } else {
      // The streamed list itself: its elements were handed over.
      rest_.push_array(0);
      list_.reset();
    }
    return true;
  }

  bool on_key_part(json::string_view s, size_t, json::error_code&) {
    if (streaming()) {
      element_.push_chars(s);
      return true;
    }
    if (tracked()) appendKey(s, false);
    rest_.push_chars(s);
    return true;
  }

  bool on_key(json::string_view s, size_t, json::error_code&) {
    if (streaming()) {
      element_.push_key(s);
      return true;
    }
    if (tracked()) appendKey(s, true);
    rest_.push_key(s);
    return true;
  }

  bool on_string_part(json::string_view s, size_t, json::error_code&) {
    if (streaming()) {
      beginScalarElement();
      element_.push_chars(s);
    } else {
      rest_.push_chars(s);
    }
    return true;
  }

  bool on_string(json::string_view s, size_t, json::error_code&) {
    if (!streaming()) {
      rest_.push_string(s);
      return true;
    }
    beginScalarElement();
    element_.push_string(s);
    completeScalarElement();
    return true;
  }

  bool on_number_part(json::string_view, json::error_code&) { return true; }
  bool on_int64(int64_t i, json::string_view, json::error_code&) {
    return scalar([&](json::value_stack& stack) { stack.push_int64(i); });
  }
  bool on_uint64(uint64_t u, json::string_view, json::error_code&) {
    return scalar([&](json::value_stack& stack) { stack.push_uint64(u); });
  }
  bool on_double(double d, json::string_view, json::error_code&) {
    return scalar([&](json::value_stack& stack) { stack.push_double(d); });
  }
  bool on_bool(bool b, json::error_code&) {
    return scalar([&](json::value_stack& stack) { stack.push_bool(b); });
  }
  bool on_null(json::error_code&) {
    return scalar([](json::value_stack& stack) { stack.push_null(); });
  }
  bool on_comment_part(json::string_view, json::error_code&) { return true; }
  bool on_comment(json::string_view, json::error_code&) { return true; }

 private:
  struct Frame {
    bool object = false;
    std::string key;
    bool keyDone = false;  // the next key replaces it
  };

  bool streaming() const { return list_.has_value(); }
  bool tracked() const { return depth_ >= 1 && depth_ <= frames_.size(); }

  bool open(bool object) {
    if (streaming()) {
      if (depth_ == listDepth_) beginElement();
    } else if (!object) {
      startListIfMatched();
    }
    ++depth_;
    if (tracked()) frames_[depth_ - 1] = Frame{object, {}};
    return true;
  }

  void close() { --depth_; }

  void appendKey(json::string_view part, bool last) {
    Frame& frame = frames_[depth_ - 1];
    if (frame.keyDone) frame.key.clear();
    frame.key.append(part.data(), part.size());
    frame.keyDone = last;
  }

  // An array opening at `depth_` is a streamed list when every container
  // above it is an object and their current keys spell a path.
  void startListIfMatched() {
    for (size_t index = 0; index < paths_.size(); ++index) {
      const auto& path = paths_[index];
      if (path.size() != depth_) continue;
      bool matched = true;
      for (size_t level = 0; level < depth_ && matched; ++level) {
        matched = frames_[level].object && frames_[level].key == path[level];
      }
      if (!matched) continue;
      list_ = index;
      listDepth_ = depth_ + 1;
      next_ = 0;
      consumer_.listBegins(index);
      return;
    }
  }

  void beginElement() {
    arena_.release();
    element_.reset(json::storage_ptr(&arena_));
  }

  // A string element may arrive in parts; only the first part begins it.
  void beginScalarElement() {
    if (depth_ == listDepth_ && !scalarOpen_) {
      beginElement();
      scalarOpen_ = true;
    }
  }

  void completeScalarElement() {
    if (depth_ != listDepth_) return;
    scalarOpen_ = false;
    completeElement();
  }

  template <typename Push>
  bool scalar(Push push) {
    if (!streaming()) {
      push(rest_);
      return true;
    }
    beginScalarElement();
    push(element_);
    completeScalarElement();
    return true;
  }

  void completeElement() {
    const json::value element = element_.release();
    consumer_.element(*list_, next_++, element);
  }

  const Paths& paths_;
  ListConsumer& consumer_;
  std::vector<Frame> frames_;
  size_t depth_ = 0;
  std::optional<size_t> list_;
  size_t listDepth_ = 0;
  size_t next_ = 0;
  bool scalarOpen_ = false;
  // The arena outlives the builder whose values it holds.
  std::unique_ptr<unsigned char[]> arenaBuffer_;
  json::monotonic_resource arena_;
  json::value_stack rest_;
  json::value_stack element_;
};

}  // namespace

json::value parseStreamingLists(std::string_view body, const Paths& paths, ListConsumer& consumer) {
  json::basic_parser<Router> parser(json::parse_options{}, paths, consumer);
  json::error_code error;
  const size_t consumed = parser.write_some(false, body.data(), body.size(), error);
  if (error || consumed != body.size() || !parser.done()) fail(BrokerIssue::responseInvalid);
  return parser.handler().release();
}

}  // namespace zarvopr
