// The .env reader on arbitrary file text: it never throws, and every entry
// it gives could really be put into the environment.
#include "core/dotenv.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    const kestrune::dotenv::Entries entries = kestrune::dotenv::parse(text);
    if (entries.size() > text.size())
        std::abort();
    for (const auto &[key, value] : entries) {
        if (key.empty() || key.size() > text.size() || value.size() > text.size())
            std::abort();
        // setenv would reject or split these.
        if (key.find_first_of(std::string_view("=\n\0", 3)) != std::string::npos)
            std::abort();
        if (value.find_first_of(std::string_view("\n\0", 2)) != std::string::npos)
            std::abort();
    }
    // Parsing is a pure function of the text.
    if (kestrune::dotenv::parse(text) != entries)
        std::abort();
    return 0;
}
