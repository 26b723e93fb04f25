/*
 * Parses a JSON answer with Boost.JSON's event parser and builds trees only for the parts that are
 * to be kept or handed over. Router counts the open containers in depth_ and keeps a Frame for
 * each one outside an inner list, which is how it recognises a wanted list when its array opens.
 * Events then go to rest_, to element_ or to the reader, depending on depth_ against listDepth_
 * and innerDepth_. A finished element goes to the consumer at once, and its memory is reused for
 * the next one. What is left in rest_ becomes the result.
 */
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

// Most elements fit, so building one usually allocates nothing.
constexpr size_t kElementArena = size_t{256} * 1024;
// A wildcard in innerPath only. In the outer paths it is compared like any other key.
constexpr std::string_view kAnyPosition = "*";

// The parse events of basic_parser, routed to one of three places: the rest
// of the answer, the element being built, or the reader of an inner list.
class Router {
 public:
  static constexpr size_t max_object_size = json::object::max_size();
  static constexpr size_t max_array_size = json::array::max_size();
  static constexpr size_t max_key_size = json::string::max_size();
  static constexpr size_t max_string_size = json::string::max_size();

  Router(const StreamedLists& lists, ListConsumer& consumer)
      : lists_(lists),
        consumer_(consumer),
        arenaBuffer_(new unsigned char[kElementArena]),
        arena_(arenaBuffer_.get(), kElementArena) {
    // The result shares ownership of this arena, so it stays valid after the Router is gone.
    // Elements use arena_ instead, which dies with the Router.
    rest_.reset(json::make_shared_resource<json::monotonic_resource>());
  }

  // Call this only once the document is complete, when rest_ holds exactly one value.
  json::value release() { return rest_.release(); }

  bool on_document_begin(json::error_code&) { return true; }
  bool on_document_end(json::error_code&) { return true; }

  bool on_object_begin(json::error_code&) {
    open(true);
    return true;
  }
  bool on_array_begin(json::error_code&) {
    open(false);
    return true;
  }
  bool on_object_end(size_t n, json::error_code&) {
    close(true, n);
    return true;
  }
  bool on_array_end(size_t n, json::error_code&) {
    close(false, n);
    return true;
  }

  bool on_key_part(json::string_view s, size_t, json::error_code&) {
    if (inInner()) {
      text_.append(s.data(), s.size());
      return true;
    }
    trackKey(s, false);
    builder().push_chars(s);
    return true;
  }

  bool on_key(json::string_view s, size_t, json::error_code&) {
    if (inInner()) {
      lists_.reader->key(whole(s));
      return true;
    }
    trackKey(s, true);
    builder().push_key(s);
    return true;
  }

  bool on_string_part(json::string_view s, size_t, json::error_code&) {
    // A string may arrive as several parts and a final piece, yet it is one value. The flag lets
    // valueBegins run once for it; a second run would count it twice and, for a string that is
    // itself an element, reset the builder halfway through.
    if (!stringOpen_) {
      valueBegins();
      stringOpen_ = true;
    }
    if (inInner()) {
      text_.append(s.data(), s.size());
    } else {
      builder().push_chars(s);
    }
    return true;
  }

  bool on_string(json::string_view s, size_t, json::error_code&) {
    if (!stringOpen_) valueBegins();
    stringOpen_ = false;
    if (inInner()) {
      lists_.reader->string(whole(s));
      innerScalarEnds();
      return true;
    }
    builder().push_string(s);
    scalarEnds();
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
    valueBegins();
    if (inInner()) {
      lists_.reader->null();
      innerScalarEnds();
      return true;
    }
    builder().push_null();
    scalarEnds();
    return true;
  }
  bool on_comment_part(json::string_view, json::error_code&) { return true; }
  bool on_comment(json::string_view, json::error_code&) { return true; }

 private:
  struct Frame {
    bool object = false;
    bool keyDone = false;  // the next key replaces `key`
    std::string key;
    size_t count = 0;  // values begun so far, in an array
  };

  // While a list is open, listDepth_ is the depth just inside its array. With the path data, nodes
  // the array opens at depth 2, so listDepth_ is 3: a value beginning at depth 3 is an element,
  // and anything deeper is part of one.
  bool inElement() const { return list_.has_value() && depth_ >= listDepth_; }
  bool inInner() const { return innerDepth_ != 0 && depth_ >= innerDepth_; }
  json::value_stack& builder() { return inElement() ? element_ : rest_; }

  std::string_view whole(json::string_view last) {
    // Text that came in one piece is passed on without a copy. Otherwise the returned view points
    // into held_ and lasts until the next text that arrives in parts.
    if (text_.empty()) return last;
    text_.append(last.data(), last.size());
    held_.swap(text_);
    text_.clear();
    return held_;
  }

  void trackKey(json::string_view part, bool last) {
    Frame& frame = frames_[depth_ - 1];
    // The old key is kept until the next one starts, because a container opened as its value still
    // needs it for path matching.
    if (frame.keyDone) frame.key.clear();
    frame.key.append(part.data(), part.size());
    frame.keyDone = last;
  }

  // Every value, container or not, passes here first.
  void valueBegins() {
    if (inInner()) {
      if (depth_ == innerDepth_) lists_.reader->elementBegins();
      return;
    }
    // The container being counted is the parent, since depth_ has not yet grown for the value that
    // begins.
    if (depth_ > 0) ++frames_[depth_ - 1].count;
    if (inElement() && depth_ == listDepth_) {
      // The previous element was destroyed when completeElement returned, so nothing uses the
      // arena any more and its memory can be taken back.
      arena_.release();
      element_.reset(json::storage_ptr(&arena_));
    }
  }

  void scalarEnds() {
    if (inElement() && depth_ == listDepth_) completeElement();
  }

  void innerScalarEnds() {
    if (depth_ == innerDepth_) lists_.reader->elementEnds();
  }

  template <typename Push>
  bool scalar(Push push) {
    valueBegins();
    if (inInner()) {
      lists_.reader->otherScalar();
      innerScalarEnds();
      return true;
    }
    push(builder());
    scalarEnds();
    return true;
  }

  void open(bool object) {
    valueBegins();
    if (inInner()) {
      object ? lists_.reader->objectBegins() : lists_.reader->arrayBegins();
      // Inside an inner list only the depth is tracked. Frames are not needed there, as no further
      // list is matched below it.
      ++depth_;
      return;
    }
    // Matching has to come before depth_ grows, while the frames up to depth_ are exactly the
    // containers around the new array. Within a streamed element only innerPath is tried, so the
    // outer lists never nest.
    if (!object) {
      if (inElement()) {
        if (innerListMatches()) innerDepth_ = depth_ + 1;
      } else if (!list_) {
        listMatches();
      }
    }
    ++depth_;
    // The vector never shrinks, so a frame may hold data from an earlier container at this depth
    // and is reset below.
    if (frames_.size() < depth_) frames_.resize(depth_);
    Frame& frame = frames_[depth_ - 1];
    frame.object = object;
    frame.keyDone = true;
    frame.key.clear();
    frame.count = 0;
  }

  void close(bool object, size_t n) {
    // Lowered first, so depth_ is now the depth at which the closing container began, and the
    // tests below mirror those made on opening.
    --depth_;
    if (innerDepth_ != 0) {
      if (depth_ >= innerDepth_) {
        object ? lists_.reader->objectEnds() : lists_.reader->arrayEnds();
        if (depth_ == innerDepth_) lists_.reader->elementEnds();
        return;
      }
      if (depth_ + 1 == innerDepth_) {
        // The inner list itself: its elements went to the reader.
        innerDepth_ = 0;
        // The empty array stands in for the list, so the number of values on the stack still
        // agrees with the n of the container around it.
        element_.push_array(0);
        return;
      }
    }
    if (list_ && depth_ + 1 == listDepth_) {
      // The streamed list itself: its elements were handed over.
      list_.reset();
      rest_.push_array(0);
      return;
    }
    object ? builder().push_object(n) : builder().push_array(n);
    if (inElement() && depth_ == listDepth_) completeElement();
  }

  // An array opening here is a streamed list when every container above it
  // is an object whose current key is the next key of a path.
  void listMatches() {
    for (size_t index = 0; index < lists_.paths.size(); ++index) {
      const auto& path = lists_.paths[index];
      // Each open container contributes one key, so the lengths must agree. An empty path
      // therefore matches an array at the root.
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

  bool innerListMatches() {
    const auto& path = lists_.innerPath;
    if (!lists_.reader || path.empty() || depth_ != listDepth_ + path.size()) return false;
    positions_.clear();
    for (size_t step = 0; step < path.size(); ++step) {
      // The element's own frame is at index listDepth_, and each step of the path lies one level
      // deeper. For the path a, *, b the frames are the element, the array under a, and the object
      // in that array which holds b.
      const Frame& frame = frames_[listDepth_ + step];
      if (path[step] == kAnyPosition) {
        if (frame.object) return false;
        // valueBegins has already counted the entry that is open now: in the third entry count is
        // 3 and the position is 2.
        positions_.push_back(frame.count - 1);
      } else if (!frame.object || frame.key != path[step]) {
        return false;
      }
    }
    lists_.reader->listBegins(positions_);
    return true;
  }

  void completeElement() {
    // Taken out of the builder into a local, so the tree lives exactly as long as the consumer's
    // call.
    const json::value element = element_.release();
    consumer_.element(*list_, next_++, element);
  }

  const StreamedLists& lists_;
  ListConsumer& consumer_;
  std::vector<Frame> frames_;
  size_t depth_ = 0;
  std::optional<size_t> list_;
  size_t listDepth_ = 0;
  size_t next_ = 0;
  size_t innerDepth_ = 0;  // 0: no inner list open
  std::vector<size_t> positions_;
  bool stringOpen_ = false;
  std::string text_, held_;  // an inner key or string arriving in parts
  // The arena outlives the builder whose values it holds.
  std::unique_ptr<unsigned char[]> arenaBuffer_;
  json::monotonic_resource arena_;
  json::value_stack rest_;
  json::value_stack element_;
};

}  // namespace

json::value parseStreamingLists(std::string_view body, const StreamedLists& lists,
                                ListConsumer& consumer) {
  json::basic_parser<Router> parser(json::parse_options{}, lists, consumer);
  json::error_code error;
  // The false says that no more input follows, so a truncated body is an error. Parsing stops
  // after one document, and the consumed length exposes trailing text, as in {} x. Elements
  // completed before the failure have already reached the consumer, so what it gathered is not a
  // whole answer when this throws.
  const size_t consumed = parser.write_some(false, body.data(), body.size(), error);
  if (error || consumed != body.size() || !parser.done()) fail(BrokerIssue::responseInvalid);
  return parser.handler().release();
}

}  // namespace zarvopr
