// otpauth:// parsing on arbitrary text: nothing crashes, a URI that parses
// lies within the accepted digits, period and algorithms with a secret, and
// its code has exactly its digits.
#include "fuzz_check.h"
#include "services/totp.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    using namespace kestrune::totp;
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const Uri uri = parse_uri(text);
    if (!uri.ok) {
        CHECK(!uri.error.isEmpty());
    } else {
        CHECK(uri.digits >= MIN_DIGITS && uri.digits <= MAX_DIGITS);
        CHECK(uri.period >= MIN_PERIOD && uri.period <= MAX_PERIOD);
        CHECK(!uri.key.empty());
        const QString code = generate_code(uri, 1111111109);
        CHECK(code.size() == uri.digits);
        for (const QChar c : code)
            CHECK(c >= u'0' && c <= u'9');
        const int left = seconds_remaining(uri.period, 1111111109);
        CHECK(left >= 1 && left <= uri.period);
    }
    // The line found in a text is one that begins the URI form.
    const QString line = find_uri_line(text);
    CHECK(line.isEmpty() || line.startsWith(QLatin1String("otpauth://totp/"), Qt::CaseInsensitive));
    return 0;
}
