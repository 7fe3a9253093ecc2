// The logo worker's acceptance tests on arbitrary responses, compared with a
// plain restatement of the rules. Input: 2 bytes status (big-endian), 1 byte
// Content-Type length, the Content-Type bytes, then the body.
#include "services/logo_fetch_worker.h"

#include <QByteArray>

#include <cstdint>
#include <cstdlib>

namespace {

bool expected(int status, const QByteArray &content_type, const QByteArray &body)
{
    // The lower bound itself is refused: a body of 500 bytes fails, one of 501 passes.
    if (status != 200 || body.size() <= 500 || body.size() > kestrune::MAX_LOGO_BODY)
        return false;
    QByteArray ct = content_type;
    for (char &c : ct)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    if (!ct.contains("image") && !ct.contains("application/octet-stream"))
        return false;
    // Twelve bytes just reach the end of a RIFF header, where WEBP stands at offsets 8 to 11.
    QByteArray head = body.left(12);
    for (char &c : head)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    // The explicit length 4 is needed: a plain literal that begins with a NUL byte would give an
    // empty prefix, which every body starts with.
    return head.startsWith("\x89png") || head.startsWith("\xff\xd8\xff")
        || head.startsWith(QByteArray("\x00\x00\x01\x00", 4)) || head.contains("webp")
        || head.contains("<svg") || head.contains("<?xml");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 3)
        return 0;
    const int status = (int(data[0]) << 8) | int(data[1]);
    const std::size_t ct_len = data[2];
    // Without this test the body length size - 3 - ct_len could wrap round to a huge value.
    if (3 + ct_len > size)
        return 0;
    const QByteArray content_type(reinterpret_cast<const char *>(data + 3), qsizetype(ct_len));
    const QByteArray body(reinterpret_cast<const char *>(data + 3 + ct_len), qsizetype(size - 3 - ct_len));
    if (kestrune::accept_logo_response(status, content_type, body) != expected(status, content_type, body))
        std::abort();
    return 0;
}
