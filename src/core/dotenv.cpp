#include "core/dotenv.h"

#include <QByteArray>
#include <QtGlobal>


#include <cstdlib>
#include <fstream>


namespace kestrune::dotenv {
namespace {

std::string_view trim(std::string_view s)
{
    const auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; };
    while (!s.empty() && is_space(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && is_space(s.back()))
        s.remove_suffix(1);
    return s;
}

bool valid_key(std::string_view key)
{
    if (key.empty())
        return false;
    for (size_t i = 0; i < key.size(); ++i) {
        const char c = key[i];
        const bool alpha = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
        const bool digit = c >= '0' && c <= '9';
        if (!(alpha || (i > 0 && digit)))
            return false;
    }
    return true;
}

// Largest .env file read; anything bigger is not a configuration file.
constexpr std::streamsize MAX_FILE_SIZE = 1 << 20;

} // namespace

Entries parse(std::string_view text)
{
    Entries entries;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);

        line = trim(line);
        if (line.empty() || line.front() == '#')
            continue;
        if (line.substr(0, 7) == "export ")
            line = trim(line.substr(7));
        const size_t eq = line.find('=');
        if (eq == std::string_view::npos)
            continue;
        const std::string_view key = trim(line.substr(0, eq));
        std::string_view value = trim(line.substr(eq + 1));
        if (!valid_key(key))
            continue;
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        if (value.find('\0') != std::string_view::npos)
            continue;  // cannot live in the environment
        entries.emplace_back(std::string(key), std::string(value));
    }
    return entries;
}

bool load_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::string text(size_t(MAX_FILE_SIZE) + 1, '\0');
    in.read(text.data(), MAX_FILE_SIZE + 1);
    const std::streamsize n = in.gcount();
    if (n > MAX_FILE_SIZE)
        return false;
    text.resize(size_t(n));
    for (const auto &[key, value] : parse(text)) {
        if (qEnvironmentVariableIsSet(key.c_str()))
            continue;  // the environment wins over the file
        qputenv(key.c_str(), QByteArray(value.data(), qsizetype(value.size())));
    }
    return true;
}

} // namespace kestrune::dotenv
