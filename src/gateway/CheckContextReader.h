#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "gateway/CheckContextIdentity.h"
#include "gateway/ListStreamingParser.h"

namespace zarvopr {

// The elements of one contexts list, read from parse events.
struct StreamedContexts {
  std::vector<std::optional<CheckContext>> nodes;  // a null element stays empty
  bool undecodable = false;                        // an element decodeCheckContext would refuse
};

// The contexts lists of one pull request, by the position of their commit in
// commits.nodes.
using StreamedCommitContexts = std::map<size_t, StreamedContexts>;

// Decodes contexts lists from parse events exactly as decodeCheckContext
// decodes each element's tree: the same members, equally strict and lenient,
// and the last of repeated keys counts. Thousands of contexts are never built
// as trees.
class CheckContextReader final : public ValueReader {
 public:
  // The lists read since the last call.
  StreamedCommitContexts take();

  void listBegins(std::span<const size_t> positions) override;
  void elementBegins() override;
  void elementEnds() override;
  void objectBegins() override;
  void objectEnds() override;
  void arrayBegins() override;
  void arrayEnds() override;
  void key(std::string_view key) override;
  void string(std::string_view text) override;
  void null() override;
  void otherScalar() override;

 private:
  // What the container being read is.
  enum class Scope : uint8_t { context, deployment, suite, app, skipped };
  // What the value about to be read is for.
  enum class Target : uint8_t {
    element,
    text,
    deployment,
    deploymentText,
    suite,
    app,
    slug,
    ignored
  };
  enum class Kind : uint8_t { null, text, object, other };

  void value(Kind kind, std::string_view text = {});
  void enter(Scope scope) { scopes_.push_back(scope); }
  void markInvalid(size_t slot, bool invalid);
  Target targetFor(std::string_view key);
  Target contextTarget(std::string_view key);

  StreamedCommitContexts lists_;
  StreamedContexts* list_ = nullptr;
  std::vector<Scope> scopes_;
  Target target_ = Target::element;
  size_t textSlot_ = 0;  // of the text member about to be read
  std::optional<std::string> CheckContext::LinkedDeployment::*deploymentText_ = nullptr;
  CheckContext* context_ = nullptr;  // the element being read
  bool isNull_ = false;
  uint32_t invalid_ = 0;  // one bit per member whose last occurrence is refused
};

}  // namespace zarvopr
