#include "services/totp.h"

#include "core/secure_wipe.h"

#include <liboath/oath.h>

#include <cstdlib>
#include <limits>

namespace kestrune::totp {
namespace {

const QByteArray SCHEME_AND_TYPE = QByteArrayLiteral("otpauth://totp/");

void wipe_bytes(QByteArray &bytes)
{
    if (!bytes.isEmpty() && !bytes.isDetached())
        bytes.detach();
    // Overwritten before clear(), which by itself lets go of the buffer with its contents intact.
    secure_wipe(bytes.data(), std::size_t(bytes.size()));
    bytes.clear();
}

// liboath wants one global initialisation; it is idempotent and cheap.
bool oath_ready()
{
    static const bool ready = oath_init() == OATH_OK;
    return ready;
}

bool starts_with_scheme(QByteArrayView text)
{
    // The size test must come first, as first() requires at least that many bytes.
    return text.size() >= SCHEME_AND_TYPE.size()
        && QByteArrayView(text.first(SCHEME_AND_TYPE.size())).compare(SCHEME_AND_TYPE, Qt::CaseInsensitive) == 0;
}

// A whole decimal number within [low, high], else -1.
int bounded_number(const QByteArray &value, int low, int high)
{
    // Four characters are enough for the highest limit and keep toInt() far from overflow. Leading
    // zeros count towards them: "0030" reads as 30, "00030" is refused.
    if (value.isEmpty() || value.size() > 4)
        return -1;
    for (const char c : value) {
        if (c < '0' || c > '9')
            return -1;
    }
    const int n = value.toInt();
    return n >= low && n <= high ? n : -1;
}

enum class Decoded { Ok, Empty, Bad };

// Base32 with spaces and padding dropped; liboath takes either letter case.
Decoded decode_secret(const QByteArray &value, SecretKey &key)
{
    QByteArray text;
    // Reserving the full size keeps append() from reallocating, which would release a partial copy
    // of the secret without wiping it.
    text.reserve(value.size());
    for (const char c : value) {
        if (c != ' ' && c != '\t')
            text.append(c);
    }
    // Runs after the blanks are gone, so padding broken up by spaces goes too: "JBSW Y3DP= ="
    // becomes "JBSWY3DP".
    while (text.endsWith('='))
        text.chop(1);
    if (text.isEmpty()) {
        wipe_bytes(text);
        return Decoded::Empty;
    }
    char *out = nullptr;
    size_t out_len = 0;
    // If liboath failed to initialise, the secret is reported as bad without being decoded.
    const int rc = oath_ready()
        ? oath_base32_decode(text.constData(), std::size_t(text.size()), &out, &out_len)
        : OATH_INVALID_BASE32;
    wipe_bytes(text);
    const bool ok = rc == OATH_OK && out && out_len > 0 && out_len <= std::size_t(std::numeric_limits<int>::max());
    // The key takes its own copy of the bytes, so liboath's buffer can be wiped and freed below
    // whether or not decoding succeeded.
    if (ok)
        key = SecretKey(QByteArray(out, qsizetype(out_len)));
    if (out) {
        secure_wipe(out, out_len);
        std::free(out);
    }
    return ok ? Decoded::Ok : Decoded::Bad;
}

} // namespace

SecretKey &SecretKey::operator=(SecretKey &&other) noexcept
{
    // Without this test, assigning a key to itself would wipe it. The old bytes are wiped before
    // the new ones replace them.
    if (this != &other) {
        wipe();
        bytes_ = std::move(other.bytes_);
    }
    return *this;
}

void SecretKey::wipe()
{
    wipe_bytes(bytes_);
}

void wipe_text(QString &text)
{
    if (text.isEmpty())
        return;
    // size() counts UTF-16 units, so ten characters are twenty bytes to overwrite.
    secure_wipe(text.data(), std::size_t(text.size()) * sizeof(QChar));
    text.clear();
}

QString Uri::display_label() const
{
    if (issuer.isEmpty())
        return account;
    // An account that merely repeats the issuer is not shown twice.
    if (account.isEmpty() || account == issuer)
        return issuer;
    return issuer + QLatin1String(" (") + account + QLatin1Char(')');
}

Uri parse_uri(QStringView text)
{
    Uri uri;
    QByteArray utf8 = text.trimmed().toUtf8();
    // Wipes the UTF-8 copy on every return path. The views below point into utf8, so it must not
    // be changed while they are in use.
    struct Wipe {
        QByteArray &b;
        ~Wipe() { wipe_bytes(b); }
    } wipe_utf8{utf8};

    if (!starts_with_scheme(utf8)) {
        uri.error = QStringLiteral("not an otpauth://totp/ URI");
        return uri;
    }
    const QByteArrayView rest = QByteArrayView(utf8).sliced(SCHEME_AND_TYPE.size());
    const qsizetype question = rest.indexOf('?');
    const QByteArrayView label_part = question < 0 ? rest : rest.first(question);
    QByteArrayView query = question < 0 ? QByteArrayView() : rest.sliced(question + 1);
    if (const qsizetype hash = query.indexOf('#'); hash >= 0)
        query = query.first(hash);

    // Decoded before the colon is looked for, so "Acme%3Abob" also splits into issuer Acme and
    // account bob. Only the first colon splits: "Acme:a:b" gives the account "a:b".
    const QString label = QString::fromUtf8(QByteArray::fromPercentEncoding(label_part.toByteArray())).trimmed();
    if (const qsizetype colon = label.indexOf(QLatin1Char(':')); colon >= 0) {
        uri.issuer = label.left(colon).trimmed();
        uri.account = label.mid(colon + 1).trimmed();
    } else {
        uri.account = label;
    }

    // The first occurrence of each parameter counts; names in any case.
    // Walked by index, so the secret is copied only into buffers wiped here.
    bool seen_secret = false, seen_algorithm = false, seen_digits = false, seen_period = false,
         seen_issuer = false;
    QByteArray secret, algorithm, digits, period;
    qsizetype from = 0;
    // The last pair sets from to size() + 1, which ends the loop. After a trailing '&' from equals
    // size(), giving one empty pair that is skipped.
    while (from <= query.size() && !query.isEmpty()) {
        qsizetype to = query.indexOf('&', from);
        if (to < 0)
            to = query.size();
        const QByteArrayView pair = query.sliced(from, to - from);
        from = to + 1;
        if (pair.isEmpty())
            continue;
        const qsizetype eq = pair.indexOf('=');
        const QByteArray name = (eq < 0 ? pair : pair.first(eq)).toByteArray().toLower();
        QByteArray raw = eq < 0 ? QByteArray() : pair.sliced(eq + 1).toByteArray();
        QByteArray value = QByteArray::fromPercentEncoding(raw);
        wipe_bytes(raw);
        if (name == "secret" && !seen_secret) {
            // Set even for an empty value, so "secret=&secret=ABCD" ends as a missing secret.
            seen_secret = true;
            secret.swap(value);
        } else if (name == "algorithm" && !seen_algorithm) {
            seen_algorithm = true;
            algorithm = value.trimmed().toUpper();
        } else if (name == "digits" && !seen_digits) {
            seen_digits = true;
            digits = value.trimmed();
        } else if (name == "period" && !seen_period) {
            seen_period = true;
            period = value.trimmed();
        } else if (name == "issuer" && !seen_issuer) {
            seen_issuer = true;
            const QString issuer = QString::fromUtf8(value).trimmed();
            // An empty issuer parameter leaves the label's prefix in place.
            if (!issuer.isEmpty())
                uri.issuer = issuer;
        }
        wipe_bytes(value);
    }
    const Decoded decoded = seen_secret ? decode_secret(secret, uri.key) : Decoded::Empty;
    wipe_bytes(secret);
    // The secret is judged before the other settings, so its error wins when several are wrong. In
    // the later failures key is already filled and digits or period may be -1, so callers must
    // test ok before using the fields.
    if (decoded != Decoded::Ok) {
        uri.error = decoded == Decoded::Empty ? QStringLiteral("missing secret") : QStringLiteral("bad base32 secret");
        return uri;
    }
    if (seen_algorithm) {
        if (algorithm == "SHA1")
            uri.algorithm = Algorithm::Sha1;
        else if (algorithm == "SHA256")
            uri.algorithm = Algorithm::Sha256;
        else if (algorithm == "SHA512")
            uri.algorithm = Algorithm::Sha512;
        else {
            uri.error = QStringLiteral("unknown algorithm");
            return uri;
        }
    }
    if (seen_digits) {
        uri.digits = bounded_number(digits, MIN_DIGITS, MAX_DIGITS);
        if (uri.digits < 0) {
            uri.error = QStringLiteral("digits out of range (6 to 8)");
            return uri;
        }
    }
    if (seen_period) {
        uri.period = bounded_number(period, MIN_PERIOD, MAX_PERIOD);
        if (uri.period < 0) {
            uri.error = QStringLiteral("period out of range (15 to 300 seconds)");
            return uri;
        }
    }
    uri.ok = true;
    return uri;
}

QString find_uri_line(QStringView text)
{
    for (const QStringView line : text.tokenize(u'\n')) {
        // Trimming lets indented lines and "\r\n" line ends match; a URI after other words on its
        // line is not found.
        const QStringView trimmed = line.trimmed();
        if (trimmed.startsWith(QLatin1String(SCHEME_AND_TYPE), Qt::CaseInsensitive))
            return trimmed.toString();
    }
    return {};
}

QString generate_code(const Uri &uri, qint64 unix_time)
{
    if (!uri.ok || uri.key.empty() || unix_time < 0 || !oath_ready())
        return {};
    // No flag selects SHA1, liboath's default.
    int flags = 0;
    if (uri.algorithm == Algorithm::Sha256)
        flags = OATH_TOTP_HMAC_SHA256;
    else if (uri.algorithm == Algorithm::Sha512)
        flags = OATH_TOTP_HMAC_SHA512;
    // Room for the longest code and its terminator, so digits must stay within the range
    // parse_uri() enforces.
    char out[MAX_DIGITS + 1] = {};
    const QByteArray &key = uri.key.bytes();
    const int rc = oath_totp_generate2(key.constData(), std::size_t(key.size()), time_t(unix_time),
                                       unsigned(uri.period), OATH_TOTP_DEFAULT_START_TIME,
                                       unsigned(uri.digits), flags, out);
    QString code;
    if (rc == OATH_OK)
        code = QString::fromLatin1(out, qsizetype(qstrnlen(out, sizeof out)));
    secure_wipe(out, sizeof out);
    return code;
}

int seconds_remaining(int period, qint64 unix_time)
{
    if (period <= 0)
        return 0;
    // The remainder is negative for times before 1970, so period is added and the remainder taken
    // again. With period 30, time 59 leaves 1 second, time 60 the full 30, and time -1 leaves 1.
    const qint64 into = ((unix_time % period) + period) % period;
    return int(period - into);
}

Current current_code(QStringView notes, qint64 unix_time)
{
    Current out;
    QString line = find_uri_line(notes);
    if (line.isEmpty())
        return out;
    out.present = true;
    const Uri uri = parse_uri(line);
    wipe_text(line);
    // Set before the ok test, so that a malformed URI can still be shown with its label.
    out.label = uri.display_label();
    if (!uri.ok) {
        out.error = uri.error;
        return out;
    }
    out.code = generate_code(uri, unix_time);
    if (out.code.isEmpty()) {
        out.error = QStringLiteral("the code could not be computed");
        return out;
    }
    out.ok = true;
    out.period = uri.period;
    out.remaining = seconds_remaining(uri.period, unix_time);
    return out;
}

} // namespace kestrune::totp
