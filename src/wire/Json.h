#pragma once

#include <boost/json/value.hpp>
#include <boost/uuid/uuid.hpp>
#include <string>

#include "wire/Date.h"

// Encoding conventions of every record: compact, absent optionals omitted,
// dates as seconds since 2001, UUIDs as upper-case canonical text.
namespace zarvopr::json {

boost::json::value date(Date value);
std::string uuidText(const boost::uuids::uuid& id);  // upper case, 36 characters

// Serialises compactly. Throws BrokerFailure(transportUnavailable) when the value
// holds a non-finite number, which JSON cannot carry.
std::string serialize(const boost::json::value& value);

}  // namespace zarvopr::json
