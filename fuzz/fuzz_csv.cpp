// The CSV reader and the format table on arbitrary file bytes: nothing
// crashes, a table read holds no more than the file did, and every row the
// format's rules read gives a credential whose texts come from the file.
#include "fuzz_check.h"
#include "transfer/csv.h"
#include "transfer/import_formats.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    using namespace kestrune;
    const QByteArrayView bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const csv::ReadResult read = csv::parse(bytes);
    if (!read.ok) {
        CHECK(!read.error.isEmpty());
        return 0;
    }
    const csv::Table &t = read.table;
    CHECK(t.column_count() >= 1);
    CHECK(qsizetype(t.row_count()) <= bytes.size());
    int last_line = 1;
    for (int r = 0; r < t.row_count(); ++r) {
        CHECK(t.line_of(r) > last_line);  // data rows begin after the header, in order
        last_line = t.line_of(r);
        for (int c = 0; c < t.column_count(); ++c)
            CHECK(t.field(r, c).size() <= bytes.size());
        CHECK(t.field(r, t.column_count()).isEmpty());  // beyond the header: empty
    }

    const transfer::Recognised recognised = transfer::recognise(t);
    for (int col : recognised.mapping)
        CHECK(col >= -1 && col < t.column_count());
    // The format's own rules, and the generic reading with the guessed
    // columns, each over every row.
    const transfer::Format formats[] = {recognised.format, transfer::Format::Generic};
    for (const transfer::Format f : formats) {
        const transfer::RowReader reader = transfer::reader_for(t.header(), recognised, f, recognised.mapping);
        for (int r = 0; r < t.row_count(); ++r) {
            const std::optional<transfer::ImportedCredential> c = transfer::read_row(t, r, reader);
            if (!c)
                continue;
            CHECK(c->folder_path.size() <= bytes.size());
            for (const QString &segment : c->folder_path)
                CHECK(!segment.isEmpty() && !segment.contains(u'/'));
        }
    }
    return 0;
}
