#pragma once

#include <boost/uuid/uuid.hpp>
#include <map>
#include <string_view>
#include <utility>
#include <vector>

#include "wire/Date.h"
#include "wire/ReviewRow.h"

namespace zarvopr {

// The rows of the latest inbox reply, in memory only, so that a review can act
// on exactly the row the user saw. Touched only from the session's strand.
// A stored row keeps every member but its `checks`, `deploymentLinks` and
// `deployments`: a review reads none of them, and they would double the
// memory a large inbox takes.
class ReviewTickets {
 public:
  static constexpr double kLifetime = 300.0;

  void snapshot(const std::vector<ReviewRow>& rows, Date fetchedAt);
  void hold(const boost::uuids::uuid& id);
  void release(const boost::uuids::uuid& id);
  // Throws BrokerFailure(snapshotExpired) or BrokerFailure(revisionChanged).
  ReviewRow redeem(std::string_view ticket, std::string_view revision, Date now) const;

  bool empty() const { return snapshots_.empty() && held_.empty(); }
  size_t size() const { return snapshots_.size(); }
  bool isHeld(const boost::uuids::uuid& id) const { return held_.count(id) != 0; }

 private:
  std::map<boost::uuids::uuid, std::pair<ReviewRow, Date>> snapshots_;
  std::map<boost::uuids::uuid, int64_t> held_;
};

}  // namespace zarvopr
