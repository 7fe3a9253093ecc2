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

// Whether a .env file may set this key: only the application's own settings
// (KESTRUNE_*), never KESTRUNE_ALLOW_DEBUG (that one switches the memory
// guard off and counts only from the real environment). Everything else --
// Qt's platform and plugin switches, the loader's, OpenSSL's, Mesa's -- can
// load code or open the window to the network, so no file gets to set it.
bool is_accepted_key(std::string_view key);

// Reads the file at path and sets each accepted variable that is not
// already set. The file is read only when it is a regular file owned by the
// user that neither group nor others may write; otherwise it is ignored with
// one line on standard error. Keys not accepted are named in one line too. notice, when given, receives what was written
// there (empty when nothing). Returns false when the file was not read (a
// missing file is quiet).
bool load_file(const std::string &path, std::string *notice = nullptr);

} // namespace kestrune::dotenv
