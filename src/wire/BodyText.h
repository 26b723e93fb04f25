#pragma once

#include <cstddef>
#include <string_view>

// The text of a comment or a review body. Beside its 60000 characters it is
// bounded by its size as a JSON string (quotes and escapes included): 60000
// characters can be any number of bytes, and every request that carries an
// accepted body must fit the gh runner's input, and every action document
// carrying one the endpoint's action limit.
namespace zarvopr::body {

constexpr size_t kMaxCharacters = 60000;
constexpr size_t kMaxEncodedBytes = 262144;

// The bytes `text` takes as a JSON string in the wire's encoding; a text
// longer than kMaxEncodedBytes answers kMaxEncodedBytes + 1 without encoding it.
size_t encodedSize(std::string_view text);

// Within both bounds. Says nothing about blank text, which some verdicts take.
bool fits(std::string_view text);

}  // namespace zarvopr::body
