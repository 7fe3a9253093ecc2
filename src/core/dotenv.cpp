/*
 * Reads a .env file and puts the accepted settings into the environment of this process.
 * load_file() opens the file, judges it by its owner and permissions, reads it with a size limit
 * and hands the text to parse(), whose entries then pass is_accepted_key(). Variables that are
 * already set are left alone. Refusals and skipped names go through tell() to standard error and
 * to the caller's notice.
 */
#include "core/dotenv.h"

#include <QByteArray>
#include <QtGlobal>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrune::dotenv {
namespace {

std::string_view trim(std::string_view s)
{
    // The carriage return is included so that files with Windows line ends parse the same way; the
    // newline is already removed by parse().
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
        // A digit is allowed anywhere but in first place: "A1" passes, "1A" does not.
        if (!(alpha || (i > 0 && digit)))
            return false;
    }
    return true;
}

// Largest .env file read; anything bigger is not a configuration file.
constexpr size_t MAX_FILE_SIZE = 1 << 20;

// Messages add up in the notice, one per line; load_file() empties it at the start.
void tell(std::string *notice, std::string line)
{
    std::fprintf(stderr, "%s\n", line.c_str());
    if (notice) {
        if (!notice->empty())
            *notice += '\n';
        *notice += line;
    }
}

// Reads at most MAX_FILE_SIZE + 1 bytes, so an oversized file is detected.
bool read_all(int fd, std::string &text)
{
    // The one extra byte tells a file of exactly the limit from a larger one, which load_file()
    // then refuses.
    text.assign(MAX_FILE_SIZE + 1, '\0');
    size_t got = 0;
    while (got < text.size()) {
        const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
        // A signal interrupted the read before any data came; it is simply tried again.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            break;
        got += size_t(n);
    }
    text.resize(got);
    return true;
}

} // namespace

// Lines that are blank, comments, without "=" or with a malformed key are dropped without a
// message. Duplicates are kept in file order. The line export KESTRUNE_DB_NAME = "a=b" gives the
// key KESTRUNE_DB_NAME and the value a=b, as only the first "=" separates.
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
        // Only a matching pair at both ends is removed, and a single quote character alone is no
        // pair. Spaces inside the quotes survive, as trimming came first. A "#" after a value is
        // part of the value.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        if (value.find('\0') != std::string_view::npos)
            continue;  // cannot live in the environment
        entries.emplace_back(std::string(key), std::string(value));
    }
    return entries;
}

bool is_accepted_key(std::string_view key)
{
    static constexpr std::string_view prefix = "KESTRUNE_";
    // The bare prefix is refused, as a name must follow it.
    return key.size() > prefix.size() && key.substr(0, prefix.size()) == prefix && key != "KESTRUNE_ALLOW_DEBUG"
           && valid_key(key);
}

bool load_file(const std::string &path, std::string *notice)
{
    if (notice)
        notice->clear();
    // O_NONBLOCK keeps the open from waiting for a writer when the path is a named pipe, which the
    // file type check can then refuse. O_CLOEXEC keeps the descriptor out of programs started
    // later.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return false;
    // Checked on the open file, so the file judged is the file read. Anyone
    // who may write it could set the environment of this process.
    struct stat st {};
    std::string refusal;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        refusal = "it is not a regular file";
    else if (st.st_uid != ::geteuid())
        refusal = "it belongs to another user";
    else if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        refusal = "group or others may write to it";
    std::string text;
    // A refused file is never read, but its descriptor is still closed below.
    const bool read = refusal.empty() && read_all(fd, text);
    ::close(fd);
    if (!refusal.empty()) {
        tell(notice, "Kestrune: ignoring " + path + ": " + refusal + ".");
        return false;
    }
    // A failed read or an oversized file gives false without a notice.
    if (!read || text.size() > MAX_FILE_SIZE)
        return false;

    std::vector<std::string> skipped;
    for (const auto &[key, value] : parse(text)) {
        if (!is_accepted_key(key)) {
            // A name that appears several times is reported once.
            if (std::find(skipped.begin(), skipped.end(), key) == skipped.end())
                skipped.push_back(key);
            continue;
        }
        // This also makes the first of two equal keys in the file win, since the first has set the
        // variable by the time the second is reached. A variable set to an empty value counts as
        // set.
        if (qEnvironmentVariableIsSet(key.c_str()))
            continue;  // the environment wins over the file
        qputenv(key.c_str(), QByteArray(value.data(), qsizetype(value.size())));
    }
    if (!skipped.empty()) {
        std::string names;
        for (const std::string &k : skipped)
            names += (names.empty() ? "" : ", ") + k;
        tell(notice, "Kestrune: " + path + ": ignored, as only Kestrune's own settings are taken from it"
                         " (KESTRUNE_ALLOW_DEBUG only from the environment): " + names + ".");
    }
    // True means the file was read, even if every entry in it was skipped.
    return true;
}

} // namespace kestrune::dotenv
