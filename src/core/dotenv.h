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

// Keys that change which code the process (or a program it starts) loads:
// never taken from a .env file.
bool is_code_loading_key(std::string_view key);

// Reads the file at path and sets each variable that is not already set,
// except the code-loading keys. The file is read only when it is a regular
// file owned by the user that neither group nor others may write; otherwise
// it is ignored with one line on standard error. Skipped code-loading keys
// are named in one line too. notice, when given, receives what was written
// there (empty when nothing). Returns false when the file was not read (a
// missing file is quiet).
bool load_file(const std::string &path, std::string *notice = nullptr);

} // namespace kestrune::dotenv
