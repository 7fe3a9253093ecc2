// The import's folder-path splitter and the depth bound on arbitrary text
// (UTF-8, invalid bytes included; the first byte chooses whether a
// backslash separates too): segments are never empty, hold no separator,
// control character or surrounding space, and a bounded path keeps at most
// the levels folders may nest, as the start of the whole.
#include "fuzz_check.h"
#include "core/folder_depth.h"
#include "core/name_text.h"
#include "transfer/import_formats.h"

#include <QString>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    const bool backslash_too = (data[0] & 1) != 0;
    const QString path = QString::fromUtf8(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    const QStringList segments = kestrune::transfer::split_folder_path(path, backslash_too);
    qsizetype total = 0;
    for (const QString &s : segments) {
        CHECK(!s.isEmpty() && s == s.trimmed());
        CHECK(!s.contains(u'/') && (!backslash_too || !s.contains(u'\\')));
        for (const QChar c : s)
            CHECK(!kestrune::name_text::is_control(c.unicode()));
        total += s.size();
    }
    CHECK(total <= path.size());
    // Splitting what it gives, joined, gives the same.
    CHECK(kestrune::transfer::split_folder_path(segments.join(u'/'), backslash_too) == segments);

    QStringList bounded = segments;
    const bool cut = kestrune::folder_depth::bound_path(bounded);
    CHECK(cut == (segments.size() > kestrune::folder_depth::MAX_LEVELS));
    CHECK(bounded.size() <= kestrune::folder_depth::MAX_LEVELS);
    CHECK(bounded == segments.mid(0, bounded.size()));
    return 0;
}
