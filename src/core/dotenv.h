#pragma once
// The .env reader: KEY=VALUE lines, '#' comments and blank lines ignored,
// one pair of surrounding quotes removed. Existing variables are kept.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrune::dotenv {

using Entries = std::vector<std::pair<std::string, std::string>>;

// Parses the text of a .env file. Lines without '=' or with an invalid key
// are skipped; never throws.
Entries parse(std::string_view text);

// Reads the file at path and sets each variable that is not already set.
// Returns false when the file cannot be read (no message).
bool load_file(const std::string &path);

} // namespace kestrune::dotenv
