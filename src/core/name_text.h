#pragma once
// What a name (a credential's service name, a folder's name) may hold:
// no control characters. NUL, ESC, BEL and their kind are invisible, cut
// texts short in other programs or act on a terminal; a name is one line,
// so tabs and line breaks go too. Notes keep theirs.
#include <QString>

namespace kestrune::name_text {

// True for C0 controls (U+0000-U+001F), DEL and C1 controls (U+0080-U+009F).
constexpr bool is_control(char16_t c)
{
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

// name without its control characters (the same text when it has none).
QString without_controls(const QString &name);

} // namespace kestrune::name_text
