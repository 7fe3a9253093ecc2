// The .env reader's key filter on arbitrary file text and on arbitrary
// bytes as a key: whatever it lets through is one of the application's own
// settings (KESTRUNE_ and a plain name), never the debug switch, and its
// answer does not depend on what follows the key in the file.
#include "fuzz_check.h"
#include "core/dotenv.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace {


void check_accepted(std::string_view key)
{
    if (!kestrune::dotenv::is_accepted_key(key))
        return;
    CHECK(key.size() > 9 && key.substr(0, 9) == "KESTRUNE_");
    CHECK(key != "KESTRUNE_ALLOW_DEBUG");
    for (const char c : key)
        CHECK((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_');
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    check_accepted(text);
    for (const auto &[key, value] : kestrune::dotenv::parse(text)) {
        check_accepted(key);
        // The filter sees only the key: the same key with any value is
        // judged alike.
        CHECK(kestrune::dotenv::is_accepted_key(key)
              == kestrune::dotenv::is_accepted_key(kestrune::dotenv::parse(key + "=x").at(0).first));
    }
    return 0;
}
