#include "PullActionJson.h"

#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

namespace zarvopr::client {

namespace js = boost::json;

namespace {

struct Encoder {
  js::object operator()(const PullAction::Comment& comment) const {
    return {{"comment", js::object{{"_0", comment.text}}}};
  }
  js::object operator()(const PullAction::RerequestReviews& request) const {
    return {{"rerequestReviews",
             js::object{{"users", js::array(request.users.begin(), request.users.end())},
                        {"teams", js::array(request.teams.begin(), request.teams.end())}}}};
  }
  js::object operator()(const PullAction::RerunFailedJobs& rerun) const {
    return {{"rerunFailedJobs", js::object{{"runID", rerun.runID}}}};
  }
  js::object operator()(const PullAction::Close&) const { return {{"close", js::object{}}}; }
};

}  // namespace

std::string encode(const PullAction& action) {
  return js::serialize(std::visit(Encoder{}, action.value));
}

}  // namespace zarvopr::client
