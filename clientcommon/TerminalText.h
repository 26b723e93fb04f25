#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// Text from GitHub (and anything else from outside) on its way to a terminal.
// Control and format characters, bidirectional overrides among them, never
// reach the terminal raw: each becomes U+FFFD, as does every invalid byte.
namespace zarvopr::client::terminal {

// For one line of output: line breaks and tabs become spaces.
std::string singleLine(std::string_view text);
// For a block of output: line breaks are kept, tabs become spaces.
std::string multiLine(std::string_view text);

// A JSON text with every control, format and line-separator character written
// as a \u escape: the same document to a parser, nothing raw on a terminal.
std::string escapedJson(std::string_view json);

// Display columns of safe text (wide characters count two).
size_t width(std::string_view text);
// At most `columns` display columns, cut between grapheme clusters and ended
// with "…" when something was cut.
std::string fit(std::string_view text, size_t columns);
// `text` padded with spaces to `columns` display columns.
std::string pad(std::string_view text, size_t columns);

// Width of the terminal on standard output; nullopt when it is not a terminal.
std::optional<size_t> columns();

}  // namespace zarvopr::client::terminal
