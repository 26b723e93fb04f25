#include "wire/Json.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <boost/uuid/string_generator.hpp>
#include <limits>

#include "wire/Failure.h"

namespace zarvopr {
namespace {

TEST(Json, DatesAreReferenceSecondsUnrounded) {
  auto written = [](double seconds) {
    return boost::json::parse(json::serialize(json::date(Date::fromReferenceSeconds(seconds))))
        .to_number<double>();
  };
  EXPECT_EQ(json::serialize(json::date(Date::fromReferenceSeconds(1))), "1");
  for (double seconds : {0.0, 1.0, -1.0, 1.25, 0.123456789, 730893600.123456, -63114076800.0,
                         63113904000.0, 1e300}) {
    EXPECT_EQ(written(seconds), seconds);
  }
  EXPECT_EQ(json::date(Date::fromUnixSeconds(Date::kUnixOffset)), 0);
}

TEST(Json, UuidsAreUpperCaseCanonical) {
  auto id = boost::uuids::string_generator()("6ba7b810-9dad-11d1-80b4-00c04fd430c8");
  EXPECT_EQ(json::uuidText(id), "6BA7B810-9DAD-11D1-80B4-00C04FD430C8");
}

TEST(Json, RefusesNonFiniteNumbersAnywhere) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const boost::json::value bad[] = {
      boost::json::value(inf),
      boost::json::value(nan),
      boost::json::array{1, 2, boost::json::array{-inf}},
      boost::json::object{{"a", 1}, {"b", boost::json::object{{"c", nan}}}},
  };
  for (const auto& value : bad) {
    try {
      json::serialize(value);
      ADD_FAILURE() << "serialised a non-finite number";
    } catch (const BrokerFailure& failure) {
      EXPECT_EQ(failure.issue(), BrokerIssue::transportUnavailable);
    }
  }
  EXPECT_EQ(json::serialize(boost::json::object{{"a", boost::json::array{1, "x"}}}),
            R"({"a":[1,"x"]})");
}

TEST(Json, HugeParsedNumberIsRefused) {
  auto parsed = boost::json::parse("[1e400]");
  EXPECT_THROW(json::serialize(parsed), BrokerFailure);
}

}  // namespace
}  // namespace zarvopr
