// Boost.JSON and Boost.URL built from source, so that they carry the fuzzer's
// coverage instrumentation.
#include <boost/json/src.hpp>
#include <boost/url/src.hpp>
