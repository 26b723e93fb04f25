#include "gateway/CheckContextReader.h"

#include <utility>

namespace zarvopr {
namespace {

// Bits of `invalid_`: the text members by their place in kCheckContextTexts,
// then checkSuite (with everything below it), then the element itself.
constexpr size_t slotOf(std::string_view key) {
  for (size_t slot = 0; slot < kCheckContextTexts.size(); ++slot) {
    if (kCheckContextTexts[slot].key == key) return slot;
  }
  throw "no such member";
}
constexpr size_t kIDSlot = slotOf("id");
constexpr size_t kNameSlot = slotOf("name");
constexpr size_t kContextSlot = slotOf("context");
constexpr size_t kDetailsURLSlot = slotOf("detailsUrl");
constexpr size_t kSummarySlot = slotOf("summary");
constexpr size_t kTargetURLSlot = slotOf("targetUrl");
constexpr size_t kStatusSlot = slotOf("status");
constexpr size_t kConclusionSlot = slotOf("conclusion");
constexpr size_t kStateSlot = slotOf("state");
constexpr size_t kSuiteSlot = kCheckContextTexts.size();
constexpr size_t kElementSlot = kSuiteSlot + 1;
// The query asks for at most 50; growing past them would move every context.
constexpr size_t kUsualContexts = 50;

}  // namespace

StreamedCommitContexts CheckContextReader::take() {
  list_ = nullptr;
  return std::exchange(lists_, {});
}

void CheckContextReader::listBegins(std::span<const size_t> positions) {
  // A list met again replaces the earlier one, like a repeated key.
  list_ = &(lists_[positions.empty() ? 0 : positions.front()] = StreamedContexts{});
  list_->nodes.reserve(kUsualContexts);
}

// The context is read in its place in the list, never moved.
void CheckContextReader::elementBegins() {
  context_ = &list_->nodes.emplace_back(std::in_place).value();
  invalid_ = 0;
  isNull_ = false;
  scopes_.clear();
  target_ = Target::element;
}

void CheckContextReader::elementEnds() {
  if (isNull_) {
    list_->nodes.back().reset();
  } else if (invalid_ != 0) {
    list_->undecodable = true;
    list_->nodes.pop_back();
  }
}

void CheckContextReader::markInvalid(size_t slot, bool invalid) {
  const uint32_t bit = uint32_t(1) << slot;
  invalid_ = invalid ? (invalid_ | bit) : (invalid_ & ~bit);
}

// By length first: there are a dozen keys per context and thousands of
// contexts per answer.
CheckContextReader::Target CheckContextReader::contextTarget(std::string_view key) {
  auto text = [&](size_t slot) {
    if (key != kCheckContextTexts[slot].key) return Target::ignored;
    textSlot_ = slot;
    return Target::text;
  };
  switch (key.size()) {
    case 2:
      return text(kIDSlot);
    case 4:
      return text(kNameSlot);
    case 5:
      return text(kStateSlot);
    case 6:
      return text(kStatusSlot);
    case 7:
      return key[0] == 'c' ? text(kContextSlot) : text(kSummarySlot);
    case 9:
      return text(kTargetURLSlot);
    case 10:
      switch (key[0]) {
        case 'd':
          if (key == "deployment") return Target::deployment;
          return text(kDetailsURLSlot);
        case 'c':
          if (key == "checkSuite") return Target::suite;
          return text(kConclusionSlot);
      }
      return Target::ignored;
  }
  return Target::ignored;
}

CheckContextReader::Target CheckContextReader::targetFor(std::string_view key) {
  switch (scopes_.back()) {
    case Scope::context:
      return contextTarget(key);
    case Scope::deployment:
      if (key == "id") {
        deploymentText_ = &CheckContext::LinkedDeployment::id;
        return Target::deploymentText;
      }
      if (key == "commitOid") {
        deploymentText_ = &CheckContext::LinkedDeployment::commitOid;
        return Target::deploymentText;
      }
      return Target::ignored;
    case Scope::suite:
      return key == "app" ? Target::app : Target::ignored;
    case Scope::app:
      return key == "slug" ? Target::slug : Target::ignored;
    case Scope::skipped:
      return Target::ignored;
  }
  return Target::ignored;
}

void CheckContextReader::key(std::string_view key) { target_ = targetFor(key); }

// Every value passes here once, as it begins; an object then opens the scope
// returned, any other container is skipped.
void CheckContextReader::value(Kind kind, std::string_view text) {
  const Target target = std::exchange(target_, Target::ignored);
  std::optional<Scope> scope;
  switch (target) {
    case Target::element:
      isNull_ = kind == Kind::null;
      markInvalid(kElementSlot, kind != Kind::null && kind != Kind::object);
      if (kind == Kind::object) scope = Scope::context;
      break;
    case Target::text: {
      auto& member = context_->*kCheckContextTexts[textSlot_].member;
      if (kind == Kind::text) {
        member.emplace(text);
      } else {
        member.reset();
      }
      markInvalid(textSlot_, kind != Kind::null && kind != Kind::text);
      break;
    }
    case Target::deployment:
      // Lenient: anything but an object only loses the association.
      context_->deployment.reset();
      if (kind == Kind::object) {
        context_->deployment.emplace();
        scope = Scope::deployment;
      }
      break;
    case Target::deploymentText:
      if (kind == Kind::text) {
        ((*context_->deployment).*deploymentText_).emplace(text);
      } else {
        ((*context_->deployment).*deploymentText_).reset();
      }
      break;
    case Target::suite:
    case Target::app:
      context_->appSlug.reset();
      markInvalid(kSuiteSlot, kind != Kind::null && kind != Kind::object);
      if (kind == Kind::object) scope = target == Target::suite ? Scope::suite : Scope::app;
      break;
    case Target::slug:
      context_->appSlug.reset();
      if (kind == Kind::text) context_->appSlug.emplace(text);
      markInvalid(kSuiteSlot, kind != Kind::null && kind != Kind::text);
      break;
    case Target::ignored:
      break;
  }
  if (kind == Kind::object) enter(scope.value_or(Scope::skipped));
}

void CheckContextReader::objectBegins() { value(Kind::object); }
void CheckContextReader::arrayBegins() {
  value(Kind::other);
  enter(Scope::skipped);
}
void CheckContextReader::objectEnds() { scopes_.pop_back(); }
void CheckContextReader::arrayEnds() { scopes_.pop_back(); }
void CheckContextReader::string(std::string_view text) { value(Kind::text, text); }
void CheckContextReader::null() { value(Kind::null); }
void CheckContextReader::otherScalar() { value(Kind::other); }

}  // namespace zarvopr
