/*
 * Turns the rows of a password manager's CSV export into credentials. recognise matches the header
 * against the FORMATS table, or guesses columns by common names, and gives a format and a column
 * mapping. reader_for turns that into a RowReader, which also lists the columns that no rule
 * claims. read_row then runs the format's read function on one record, adds the unclaimed values
 * to the notes, cleans the website and ends with finish_credential, which rejects empty rows and
 * settles the name, folder depth and one-time code. That order matters, because each of these
 * steps relies on values the earlier ones have set.
 */
#include "transfer/import_formats.h"

#include "core/folder_depth.h"
#include "core/name_text.h"
#include "core/secure_wipe.h"

#include <QDateTime>
#include <QHash>
#include <QRegularExpression>
#include <QUrl>

#include <algorithm>
#include <initializer_list>

namespace kestrune::transfer {

namespace {

// Indexed by int(Field), so the order must stay that of the enum. The same strings are the keys
// that mapping_to_map writes and mapping_from_map accepts.
const char *const FIELD_NAMES[FIELD_COUNT] = {"service_name", "username", "website", "password",
                                              "notes",        "folder",   "favourite", "totp"};

// One header variant; a Format may have several. Only the required columns decide the match, while
// reader_for takes required, optional and dropped together as claimed and sends the rest to the
// notes. So a column that a read function uses must also be listed here, or its value would appear
// twice, once in its field and once in the notes. Names are lowercase because they are looked up
// among lowercased header names.
struct FormatColumns {
    Format format;
    // An initializer_list only points at its elements. They stay valid here because FORMATS has
    // static storage; an entry built from a function's temporaries would dangle.
    std::initializer_list<const char *> required;
    // Further columns the rule reads; any other column with a value goes to
    // the notes as "Column: value".
    std::initializer_list<const char *> optional;
    // Columns read into a field (lowercase), in Field order; nullptr for none.
    std::array<const char *, FIELD_COUNT> fields;
    // Columns that carry nothing worth keeping; named in the preview.
    std::initializer_list<const char *> dropped = {};
};

// A format is chosen when all its required columns are present; of several,
// the one that requires the most, and on a tie the first listed
// (KeePassXC's header also holds Safari's columns, 1Password 7's too).
const FormatColumns FORMATS[] = {
    {Format::Bitwarden,
     {"folder", "favorite", "type", "name", "notes", "fields", "login_uri", "login_username", "login_password"},
     {"login_totp", "reprompt"},
     {"name", "login_username", "login_uri", "login_password", "notes", "folder", "favorite", "login_totp"}},
    // An organisation's export: collections instead of folders.
    {Format::Bitwarden,
     {"collections", "type", "name", "notes", "fields", "login_uri", "login_username", "login_password"},
     {"login_totp", "reprompt", "favorite"},
     {"name", "login_username", "login_uri", "login_password", "notes", "collections", "favorite", "login_totp"}},
    {Format::KeePassXC,
     {"group", "title", "username", "password", "url", "notes"},
     {"totp", "last modified", "created"},
     {"title", "username", "url", "password", "notes", "group", nullptr, "totp"},
     {"icon"}},
    {Format::OnePassword,
     {"title", "url", "username", "password", "favorite", "archived"},
     {"otpauth", "tags", "notes", "notesplain", "email", "urls"},
     {"title", "username", "url", "password", "notes", nullptr, "favorite", "otpauth"}},
    // 1Password 7: every item type in one table, several addresses in URLS.
    {Format::OnePassword,
     {"title", "username", "password", "urls"},
     {"url", "notes", "notesplain", "email", "tags", "favorite", "archived", "otpauth"},
     {"title", "username", "urls", "password", "notesplain", nullptr, "favorite", "otpauth"}},
    {Format::LastPass,
     {"url", "username", "password", "extra", "name", "grouping"},
     {"totp", "fav"},
     {"name", "username", "url", "password", "extra", "grouping", "fav", "totp"}},
    {Format::Firefox,
     {"url", "username", "password", "httprealm", "formactionorigin", "guid"},
     {"timecreated", "timepasswordchanged"},
     {nullptr, "username", "url", "password", nullptr, nullptr, nullptr, nullptr},
     {"timelastused"}},
    {Format::Safari,
     {"title", "url", "username", "password"},
     {"notes", "otpauth"},
     {"title", "username", "url", "password", "notes", nullptr, nullptr, "otpauth"}},
    {Format::Chrome,
     {"name", "url", "username", "password"},
     {"note"},
     {"name", "username", "url", "password", "note", nullptr, nullptr, nullptr}},
};

// The names a one-time-code column goes by, in every format.
const char *const TOTP_NAMES[] = {"totp", "otpauth", "otp", "login_totp", "one-time password", "2fa"};

// Compares the whole name, so "totp secret" does not match. In a generic file such a column stays
// unmapped and its values go to the notes.
bool is_totp_name(const QString &lowercase)
{
    for (const char *name : TOTP_NAMES) {
        if (lowercase == QLatin1String(name))
            return true;
    }
    return false;
}

// Common names of a generic header's columns, for the preview's first guess.
const std::array<std::initializer_list<const char *>, FIELD_COUNT> GUESSES = {{
    {"name", "title", "service", "service_name", "site", "item", "account"},
    {"username", "user name", "user", "login", "login_username", "login name"},
    {"url", "website", "web site", "uri", "login_uri", "address", "link", "hostname"},
    {"password", "pass", "login_password", "pwd", "passwd"},
    {"notes", "note", "comments", "comment", "extra", "description"},
    {"folder", "group", "grouping", "category", "path"},
    {"favourite", "favorite", "fav", "starred"},
    {"totp", "otp", "otpauth", "login_totp", "2fa", "one-time password"},
}};

// A column whose name only contains one of these is still taken for the
// password ("Secret", "Passphrase", "Account pwd"), unless it names a
// one-time code ("TOTP secret").
const char *const PASSWORD_PARTS[] = {"pass", "secret", "pwd"};

bool looks_like_password(const QString &lowercase)
{
    // "otp" also covers "totp" and "otpauth". This has to run before the loop, since "totp secret"
    // would match on "secret" there.
    if (lowercase.contains(QLatin1String("otp")) || lowercase.contains(QLatin1String("2fa")))
        return false;
    for (const char *part : PASSWORD_PARTS) {
        if (lowercase.contains(QLatin1String(part)))
            return true;
    }
    return false;
}

// Compared with == in recognise, so order, spelling and case all count. The same columns in
// another order are still Bitwarden's, but are not taken for the export.
const QStringList EXPORT_HEADER = {QStringLiteral("folder"),         QStringLiteral("favorite"),
                                   QStringLiteral("type"),           QStringLiteral("name"),
                                   QStringLiteral("notes"),          QStringLiteral("fields"),
                                   QStringLiteral("reprompt"),       QStringLiteral("login_uri"),
                                   QStringLiteral("login_username"), QStringLiteral("login_password"),
                                   QStringLiteral("login_totp")};

// Picks the most specific rule, or nullptr when none fits. The strict > keeps the earlier entry on
// a tie: a header with title, url, username, password and urls fits 1Password 7 and Safari with
// four required columns each, and 1Password wins because it is listed first. Reordering FORMATS
// can therefore change the result.
const FormatColumns *rule_of(const QHash<QString, int> &by_name)
{
    const FormatColumns *best = nullptr;
    for (const FormatColumns &s : FORMATS) {
        bool all = true;
        for (const char *name : s.required)
            all = all && by_name.contains(QLatin1String(name));
        if (all && (!best || s.required.size() > best->required.size()))
            best = &s;
    }
    return best;
}

} // namespace

// Of columns whose names differ only in case, the first wins: "URL,Name,url" gives url = 0 and
// name = 1. Names are lowercased but not trimmed here.
QHash<QString, int> columns_by_name(const QStringList &header)
{
    QHash<QString, int> by_name;
    for (int i = 0; i < header.size(); ++i) {
        const QString key = header.at(i).toLower();
        if (!by_name.contains(key))
            by_name.insert(key, i);
    }
    return by_name;
}

namespace {

// Anything outside this list, an empty value included, counts as false.
bool truthy(const QString &value)
{
    const QString v = value.trimmed().toLower();
    return v == QLatin1String("1") || v == QLatin1String("true") || v == QLatin1String("yes")
        || v == QLatin1String("y") || v == QLatin1String("x");
}

// Tests without changing the value, so callers can skip whitespace-only text and still store the
// rest exactly as the file has it.
bool blank(const QString &s)
{
    return s.trimmed().isEmpty();
}

// Puts the line break between lines only, so notes that start empty get no leading blank line.
void add_line(QString &notes, const QString &line)
{
    if (line.isEmpty())
        return;
    if (!notes.isEmpty())
        notes.append(QLatin1Char('\n'));
    notes.append(line);
}

// The text's lines are trimmed before the comparison but the argument is not, so pass a line
// without surrounding spaces or it can never match.
bool has_line(const QString &text, const QString &line)
{
    for (QStringView l : QStringView(text).split(QLatin1Char('\n'))) {
        if (l.endsWith(QLatin1Char('\r')))
            l.chop(1);
        if (l.trimmed() == line)
            return true;
    }
    return false;
}

// An invalid time gives an empty string, which the credential's time fields take to mean the time
// of the import.
QString local_stamp(const QDateTime &t)
{
    return t.isValid() ? t.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) : QString();
}

// Tries ISO with milliseconds, plain ISO, then a space in place of the T. A value with a zone is
// converted, so 10:00:00Z becomes 12:00:00 at UTC+2; one without a zone is read as local time and
// keeps its digits.
QString iso_time(const QString &value)
{
    const QString v = value.trimmed();
    if (v.isEmpty())
        return {};
    QDateTime t = QDateTime::fromString(v, Qt::ISODateWithMs);
    if (!t.isValid())
        t = QDateTime::fromString(v, Qt::ISODate);
    if (!t.isValid())
        t = QDateTime::fromString(v, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    return local_stamp(t);
}

// Text that is no number, zero and negative values all give an empty string, so a missing time
// does not turn into a stamp at the epoch.
QString epoch_ms_time(const QString &value)
{
    bool ok = false;
    const qint64 ms = value.trimmed().toLongLong(&ok);
    if (!ok || ms <= 0)
        return {};
    return local_stamp(QDateTime::fromMSecsSinceEpoch(ms));
}

QString origin_of(const QString &url)
{
    const QUrl u(url.trimmed());
    if (!u.isValid() || u.host().isEmpty())
        return url.trimmed();
    return u.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo)
        .toString(QUrl::StripTrailingSlash);
}

// One row's columns by lowercase name.
class Row {
public:
    // Keeps references only, so the record and the reader must outlive the Row. read_row creates
    // it on the stack for one record.
    Row(const csv::RecordView &rec, const RowReader &reader) : rec_(rec), reader_(reader) {}
    QString get(const char *name) const { return at(reader_.column(name)); }
    // A missing column reads as an empty string, which lets the read functions ask for optional
    // columns without checking first. Use has() where absent and empty must be told apart.
    QString at(int column) const { return column < 0 ? QString() : rec_.text(column); }
    bool has(const char *name) const { return reader_.column(name) >= 0; }

private:
    const csv::RecordView &rec_;
    const RowReader &reader_;
};

// Stores the normalised line in c.totp and in the notes, unless the notes already have it, as they
// do when a file carries the URI in both places. A bare secret's line contains c.service_name, so
// the name must be settled before the call.
void add_totp(ImportedCredential &c, const QString &value)
{
    if (blank(value))
        return;
    const QString line = otpauth_line(value, c.service_name);
    c.totp = line;
    if (!has_line(c.notes, line))
        add_line(c.notes, line);
}

// An address list (Bitwarden's login_uri, 1Password 7's URLS): the first is
// the website, the others go to the notes.
void add_websites(ImportedCredential &c, const QString &value, bool several)
{
    // A single address replaces the website whole, commas included.
    if (!several) {
        c.website = value;
        return;
    }
    QString list = value;
    list.replace(QLatin1Char('\n'), QLatin1Char(','));
    for (const QString &part : list.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QString uri = part.trimmed();
        if (uri.isEmpty())
            continue;
        if (c.website.isEmpty())
            c.website = uri;
        else if (uri != c.website.trimmed())
            add_line(c.notes, QStringLiteral("URL: ") + uri);
    }
}

// The Kestrune export writes one address per row, its commas as %2C (a
// Bitwarden importer splits login_uri at commas): only a Bitwarden file's
// login_uri is a list.
void read_bitwarden(ImportedCredential &c, const Row &r, bool kestrune)
{
    c.service_name = r.get("name");
    c.notes = r.get("notes");
    // The presence of the column, not its value, tells a personal export from an organisation's,
    // so an entry with an empty folder is not looked up in collections.
    if (r.has("folder")) {
        c.folder_path = split_folder_path(r.get("folder"), false);
    } else {
        // An organisation's collections, comma-separated: the first is the
        // folder, the others are named in the notes.
        QStringList collections;
        for (const QString &part : r.get("collections").split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            if (!blank(part))
                collections.append(part.trimmed());
        }
        // takeFirst also removes the entry, so the note below names only the rest. "Team/Web,
        // Shared" gives the folder path Team, Web and the note "Collections: Shared".
        if (!collections.isEmpty())
            c.folder_path = split_folder_path(collections.takeFirst(), false);
        if (!collections.isEmpty())
            add_line(c.notes, QStringLiteral("Collections: ") + collections.join(QStringLiteral(", ")));
    }
    c.favourite = r.get("favorite").trimmed() == QLatin1String("1");
    const bool note = r.get("type").trimmed().compare(QLatin1String("note"), Qt::CaseInsensitive) == 0;
    if (note) {
        // A secure note has only a name and notes; anything else that a row
        // of this type carries is kept in the notes.
        const std::pair<const char *, const char *> extra[] = {
            {"login_username", "Username: "}, {"login_password", "Password: "}, {"login_uri", "URL: "}};
        for (const auto &[column, label] : extra) {
            const QString v = r.get(column);
            if (!blank(v))
                add_line(c.notes, QLatin1String(label) + v);
        }
    } else {
        c.username = r.get("login_username");
        c.password = r.get("login_password");
        QString uri = r.get("login_uri");
        // Turns the export's %2C back into commas before the address is stored. The call below
        // then passes several = false, because splitting now would cut the address at those very
        // commas.
        if (kestrune)
            uri.replace(QLatin1String("%2C"), QLatin1String(","), Qt::CaseInsensitive);
        add_websites(c, uri, !kestrune);
    }
    // Custom fields, "name: value" per line; the export keeps the e-mail here.
    const QString fields = r.get("fields");
    // Takes each line by value because the carriage return is cut off in place.
    for (QString line : fields.split(QLatin1Char('\n'))) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        if (blank(line))
            continue;
        const QString t = line.trimmed();
        // The position refers to the trimmed t, so the value below must be cut from t and not from
        // line. A colon at 0 or none at all leaves the label empty, and the line goes to the
        // notes.
        const qsizetype colon = t.indexOf(QLatin1Char(':'));
        const QStringView label = colon > 0 ? QStringView(t).left(colon).trimmed() : QStringView();
        const bool email = label.compare(QLatin1String("email"), Qt::CaseInsensitive) == 0
            || label.compare(QLatin1String("e-mail"), Qt::CaseInsensitive) == 0;
        if (email && c.email.isEmpty() && !note)
            c.email = t.mid(colon + 1).trimmed();
        else
            add_line(c.notes, line);
    }
    if (!note)
        c.totp = r.get("login_totp");
}

void read_keepassxc(ImportedCredential &c, const Row &r)
{
    c.service_name = r.get("title");
    c.username = r.get("username");
    c.password = r.get("password");
    c.website = r.get("url");
    c.notes = r.get("notes");
    // A backslash is an ordinary character in these group names, so only "/" splits.
    QStringList path = split_folder_path(r.get("group"), false);
    if (!path.isEmpty())
        path.removeFirst();  // the database's root group
    // Must follow the removal of the root, since only a bin directly below it counts.
    // "Root/Recycle Bin/Mail" gives recycled = true and the path Mail, while a deeper group of
    // that name stays an ordinary folder.
    if (!path.isEmpty() && path.first() == QLatin1String("Recycle Bin")) {
        c.recycled = true;
        path.removeFirst();
    }
    c.folder_path = path;
    c.created_at = iso_time(r.get("created"));
    c.updated_at = iso_time(r.get("last modified"));
    c.totp = r.get("totp");
}

void read_1password(ImportedCredential &c, const Row &r)
{
    c.service_name = r.get("title");
    c.username = r.get("username");
    c.password = r.get("password");
    c.website = r.get("url");
    // Either column may hold the notes. When both exist, notes comes first and notesplain is
    // appended, so neither text is lost.
    c.notes = r.has("notes") ? r.get("notes") : r.get("notesplain");
    if (r.has("notes") && r.has("notesplain"))
        add_line(c.notes, r.get("notesplain"));
    // Comes after c.website is set from url: urls supplies the website only when that is empty,
    // and otherwise adds its further addresses to the notes.
    add_websites(c, r.get("urls"), true);
    c.email = r.get("email").trimmed();
    c.favourite = truthy(r.get("favorite"));
    // An archived item is treated like one from a recycle bin.
    c.recycled = truthy(r.get("archived"));
    static const QRegularExpression separators(QStringLiteral("[,;]"));
    QStringList tags;
    for (const QString &t : r.get("tags").split(separators, Qt::SkipEmptyParts)) {
        if (!blank(t))
            tags.append(t.trimmed());
    }
    if (!tags.isEmpty())
        add_line(c.notes, QStringLiteral("Tags: ") + tags.join(QStringLiteral(", ")));
    c.totp = r.get("otpauth");
}

// The Chrome rule maps no one-time code. If the header has such a column anyway, reader_for stores
// it as totp_column and read_row fills c.totp from it afterwards.
void read_chrome(ImportedCredential &c, const Row &r)
{
    c.service_name = r.get("name");
    c.username = r.get("username");
    c.password = r.get("password");
    c.website = r.get("url");
    c.notes = r.get("note");
}

// Firefox lists its own sync account as a login of this address; it holds
// the account's key material, not a credential of a site.
bool is_firefox_accounts(const QString &url)
{
    return url.trimmed().compare(QLatin1String("chrome://FirefoxAccounts"), Qt::CaseInsensitive) == 0;
}

// Sets no service name, since the rule has no column for one; finish_credential takes it from the
// website's host, or else from the user name.
void read_firefox(ImportedCredential &c, const Row &r)
{
    c.username = r.get("username");
    c.password = r.get("password");
    c.website = r.get("url");
    const QString realm = r.get("httprealm");
    if (!blank(realm))
        add_line(c.notes, QStringLiteral("HTTP realm: ") + realm);
    const QString action = r.get("formactionorigin");
    // Compares origins, so a form that posts to another path of the same site adds nothing.
    // c.website must already be set at this point.
    if (!blank(action) && origin_of(action) != origin_of(c.website))
        add_line(c.notes, QStringLiteral("Form action: ") + action);
    c.created_at = epoch_ms_time(r.get("timecreated"));
    c.updated_at = epoch_ms_time(r.get("timepasswordchanged"));
}

void read_safari(ImportedCredential &c, const Row &r)
{
    c.service_name = r.get("title");
    c.username = r.get("username");
    c.password = r.get("password");
    c.website = r.get("url");
    c.notes = r.get("notes");
    c.totp = r.get("otpauth");
}

void read_lastpass(ImportedCredential &c, const Row &r)
{
    c.service_name = r.get("name");
    c.username = r.get("username");
    c.password = r.get("password");
    // Trimmed for the comparison only; the stored address is the raw value, which clean_website
    // trims later.
    const QString url = r.get("url").trimmed();
    // "http://sn" marks a secure note: it has no address.
    if (url.compare(QLatin1String("http://sn"), Qt::CaseInsensitive) != 0)
        c.website = r.get("url");
    c.notes = r.get("extra");
    // Splits at backslashes as well as slashes, so "Work\Mail" is two folders.
    c.folder_path = split_folder_path(r.get("grouping"), true);
    c.favourite = r.get("fav").trimmed() == QLatin1String("1");
    c.totp = r.get("totp");
}

// Reads purely by the mapping's indexes; a field mapped to -1 comes out empty. Columns for an
// e-mail address or times have no Field to map to, so their values reach the notes through
// reader.kept.
void read_generic(ImportedCredential &c, const Row &r, const Mapping &m)
{
    auto col = [&](Field f) { return m[std::size_t(f)]; };
    c.service_name = r.at(col(Field::ServiceName));
    c.username = r.at(col(Field::Username));
    c.website = r.at(col(Field::Website));
    c.password = r.at(col(Field::Password));
    c.notes = r.at(col(Field::Notes));
    c.folder_path = split_folder_path(r.at(col(Field::Folder)), true);
    c.favourite = truthy(r.at(col(Field::Favourite)));
    c.totp = r.at(col(Field::Totp));
}

void wipe_text(QString &s)
{
    // Wipes only a buffer that this string alone holds. On a shared one, the non-const data()
    // would first make a private copy and the wipe would hit that copy, leaving the original text
    // as it was.
    if (!s.isEmpty() && s.isDetached())
        secure_wipe(s.data(), std::size_t(s.size()) * sizeof(QChar));
}

} // namespace

QStringList split_folder_path(const QString &path, bool backslash_too)
{
    QStringList out;
    qsizetype start = 0;
    // Ends a segment at end and moves start past the separator, even when the segment was empty
    // and left out. " Work//Mail/" thus gives Work and Mail.
    const auto take = [&](qsizetype end) {
        const QString t = name_text::without_controls(path.mid(start, end - start)).trimmed();
        if (!t.isEmpty())
            out.append(t);
        start = end + 1;
    };
    for (qsizetype i = 0; i < path.size(); ++i) {
        if (path[i] == u'/' || (backslash_too && path[i] == u'\\'))
            take(i);
    }
    // The last segment has no separator after it, so it is taken here; after a trailing slash it
    // is empty and adds nothing.
    take(path.size());
    return out;
}

// The notes are wiped too because they can hold the otpauth line with its secret, or the password
// of a secure note.
ImportedCredential::~ImportedCredential()
{
    wipe_text(password);
    wipe_text(notes);
    wipe_text(totp);
}

// Accepts the real fields only; Field::Count would index past the table.
QString field_name(Field f)
{
    return QLatin1String(FIELD_NAMES[int(f)]);
}

QString format_name(Format f)
{
    // There is no default case, so a compiler that warns about unhandled enumerators points here
    // when a Format is added.
    switch (f) {
    case Format::Bitwarden: return QStringLiteral("bitwarden");
    case Format::KeePassXC: return QStringLiteral("keepassxc");
    case Format::OnePassword: return QStringLiteral("1password");
    case Format::Chrome: return QStringLiteral("chrome");
    case Format::Firefox: return QStringLiteral("firefox");
    case Format::Safari: return QStringLiteral("safari");
    case Format::LastPass: return QStringLiteral("lastpass");
    case Format::Kestrune: return QStringLiteral("kestrune");
    case Format::Generic: break;
    }
    return QStringLiteral("generic");
}

// Works from the header alone, so it can set export_header but never reports Kestrune; that takes
// the rows, which the table overload reads. Fields without a column stay at -1.
Recognised recognise(const QStringList &header, char delimiter)
{
    const QHash<QString, int> by_name = columns_by_name(header);
    Recognised out;
    out.mapping.fill(-1);
    if (const FormatColumns *best = rule_of(by_name)) {
        out.format = best->format;
        for (int f = 0; f < FIELD_COUNT; ++f) {
            if (const char *name = best->fields[std::size_t(f)])
                out.mapping[std::size_t(f)] = by_name.value(QLatin1String(name), -1);
        }
        // 1Password 7 may also have a single URL column: the website then.
        if (out.format == Format::OnePassword && by_name.contains(QStringLiteral("url")))
            out.mapping[std::size_t(Field::Website)] = by_name.value(QStringLiteral("url"));
        if (out.format == Format::OnePassword && by_name.contains(QStringLiteral("notes")))
            out.mapping[std::size_t(Field::Notes)] = by_name.value(QStringLiteral("notes"));
        // Looks the name up in lowercase but lists it as the header spells it, for display.
        for (const char *name : best->dropped) {
            if (by_name.contains(QLatin1String(name)))
                out.ignored.append(header.at(by_name.value(QLatin1String(name))));
        }
        out.export_header = out.format == Format::Bitwarden && header == EXPORT_HEADER && delimiter == ',';
    } else {
        // Generic: a first guess by common column names; the views let the user change it.
        for (int f = 0; f < FIELD_COUNT; ++f) {
            // The order within a guess list outranks the order in the header: with "login,user
            // name" the user name is column 1. The check for used columns keeps one column from
            // feeding two fields, even if a name were added to two lists.
            for (const char *name : GUESSES[std::size_t(f)]) {
                const int col = by_name.value(QLatin1String(name), -1);
                if (col >= 0 && std::find(out.mapping.begin(), out.mapping.end(), col) == out.mapping.end()) {
                    out.mapping[std::size_t(f)] = col;
                    break;
                }
            }
        }
        int &password = out.mapping[std::size_t(Field::Password)];
        // Runs only when no exact name matched. "Site,Login,Passphrase" maps columns 0 and 1 by
        // name, and column 2 becomes the password because it contains "pass". password refers into
        // the mapping, so setting it also ends the loop.
        for (int i = 0; password < 0 && i < header.size(); ++i) {
            if (looks_like_password(header.at(i).toLower())
                && std::find(out.mapping.begin(), out.mapping.end(), i) == out.mapping.end())
                password = i;
        }
    }
    // The one-time code by its column's name, whatever the format.
    int &totp = out.mapping[std::size_t(Field::Totp)];
    // Reached with totp still at -1 when the rule maps no one-time code or its column is absent,
    // for example a Chrome header with an extra "otp". reader_for later turns this index into
    // totp_column.
    for (int i = 0; totp < 0 && i < header.size(); ++i) {
        if (is_totp_name(header.at(i).toLower()) && std::find(out.mapping.begin(), out.mapping.end(), i) == out.mapping.end())
            totp = i;
    }
    return out;
}

// Reads rows until one does not look exported. A single secure note is enough to leave the format
// at Bitwarden, yet export_header stays true, so read_row still treats the file's matching login
// rows as exported. A file with the export's header and no rows counts as Kestrune.
Recognised recognise(const csv::Table &table)
{
    Recognised out = recognise(table.header(), table.delimiter());
    if (out.export_header) {
        const RowReader reader = reader_for(table.header(), out, out.format, out.mapping);
        bool as_exported = true;
        for (int r = 0; as_exported && r < table.row_count(); ++r)
            as_exported = read_row(table.record(r), reader).as_exported;
        if (as_exported)
            out.format = Format::Kestrune;
    }
    return out;
}

// Fields missing from the map stay at -1. One bad entry rejects the whole map, so no partly
// applied mapping is returned. Two fields may name the same column.
std::optional<Mapping> mapping_from_map(const QVariantMap &map, int columns)
{
    Mapping m;
    m.fill(-1);
    for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
        int f = 0;
        while (f < FIELD_COUNT && it.key() != QLatin1String(FIELD_NAMES[f]))
            ++f;
        if (f == FIELD_COUNT)
            return std::nullopt;
        bool ok = false;
        const int col = it.value().toInt(&ok);
        // With four columns, -1 to 3 are accepted; -1 means the field is not mapped.
        if (!ok || col < -1 || col >= columns)
            return std::nullopt;
        m[std::size_t(f)] = col;
    }
    return m;
}

// Writes every field, the unmapped ones as -1, so mapping_from_map can read the result back
// unchanged.
QVariantMap mapping_to_map(const Mapping &m)
{
    QVariantMap out;
    for (int f = 0; f < FIELD_COUNT; ++f)
        out.insert(QLatin1String(FIELD_NAMES[f]), m[std::size_t(f)]);
    return out;
}

int RowReader::column(const char *lowercase_name) const
{
    // The cache is keyed by the pointer and not by the text, so pass string literals only: a
    // reused buffer would return the column of its earlier contents. Absent names are cached as -1
    // too. Since this const method writes to the cache, one reader must not be used from several
    // threads at once, and columns must not change after the first lookup.
    const auto it = by_literal_.constFind(lowercase_name);
    if (it != by_literal_.cend())
        return it.value();
    const int col = columns.value(QLatin1String(lowercase_name), -1);
    by_literal_.insert(lowercase_name, col);
    return col;
}

// Marks each column that something will read or deliberately drop; the unmarked ones become kept.
// For a recognised format the rule decides, and of the mapping only the one-time-code entry is
// used. For Generic the mapping decides alone, and all other columns go to the notes.
RowReader reader_for(const QStringList &header, const Recognised &recognised, Format format, const Mapping &mapping)
{
    RowReader r;
    r.format = format;
    r.mapping = mapping;
    r.header = header;
    r.columns = columns_by_name(header);
    // Choosing Generic by hand switches off the export's special reading, even under the export's
    // own header.
    r.export_header = recognised.export_header && format != Format::Generic;
    std::vector<bool> read(std::size_t(header.size()), false);
    if (format == Format::Generic) {
        for (const int col : mapping) {
            if (col >= 0 && col < header.size())
                read[std::size_t(col)] = true;
        }
    } else {
        if (const FormatColumns *rule = rule_of(r.columns)) {
            // Dropped columns are marked as well, which is what keeps their values out of the
            // notes.
            for (const auto &names : {rule->required, rule->optional, rule->dropped}) {
                for (const char *name : names) {
                    // Every column of that name is the rule's (a header may repeat one).
                    for (int i = 0; i < header.size(); ++i) {
                        if (header.at(i).toLower() == QLatin1String(name))
                            read[std::size_t(i)] = true;
                    }
                }
            }
        }
        const int totp = mapping[std::size_t(Field::Totp)];
        // Set only when the rule does not claim the column itself, since the format's read
        // function handles it otherwise. Marking it read keeps the raw secret from also being
        // added as a "Column: value" line.
        if (totp >= 0 && totp < header.size() && !read[std::size_t(totp)]) {
            r.totp_column = totp;
            read[std::size_t(totp)] = true;
        }
    }
    for (int i = 0; i < header.size(); ++i) {
        if (!read[std::size_t(i)])
            r.kept.push_back(i);
    }
    return r;
}

QStringList kept_names(const RowReader &reader)
{
    QStringList names;
    for (const int col : reader.kept)
        names.append(reader.header.at(col));
    return names;
}

// The caller must check kind before using the credential, which holds nothing meaningful unless
// kind is Credential.
ReadRow read_row(const csv::RecordView &record, const RowReader &reader)
{
    ReadRow out;
    const Row r(record, reader);
    ImportedCredential &c = out.credential;
    switch (reader.format) {
    case Format::Bitwarden:
    case Format::Kestrune: {
        // Decided per row. export_header is tested first, so the type and reprompt columns are
        // known to exist when their fields are read.
        out.as_exported = reader.export_header && record.field(reader.column("type")) == "login"
            && record.field(reader.column("reprompt")).isEmpty();
        read_bitwarden(c, r, out.as_exported);
        break;
    }
    case Format::KeePassXC: read_keepassxc(c, r); break;
    case Format::OnePassword: read_1password(c, r); break;
    case Format::Chrome: read_chrome(c, r); break;
    case Format::Firefox:
        // Returns before anything is copied, so the account's key material enters neither the
        // credential nor its notes.
        if (is_firefox_accounts(r.get("url"))) {
            out.kind = RowKind::Skipped;
            return out;
        }
        read_firefox(c, r);
        break;
    case Format::Safari: read_safari(c, r); break;
    case Format::LastPass: read_lastpass(c, r); break;
    case Format::Generic: read_generic(c, r, reader.mapping); break;
    }
    // Only fills a gap; a code that the format's own rule found is not replaced.
    if (reader.totp_column >= 0 && blank(c.totp))
        c.totp = r.at(reader.totp_column);
    // Whatever no rule reads is kept where the user sees it.
    for (const int col : reader.kept) {
        const QString value = r.at(col);
        // These lines are added before finish_credential, so a row whose only values are in
        // unclaimed columns has notes and is not taken for empty.
        if (!blank(value))
            add_line(c.notes, reader.header.at(col) + QStringLiteral(": ") + value);
    }
    c.website = clean_website(c.website);
    std::optional<ImportedCredential> finished = finish_credential(std::move(c));
    if (!finished)
        return out;  // Empty
    out.kind = RowKind::Credential;
    out.credential = std::move(*finished);
    return out;
}

std::optional<ImportedCredential> finish_credential(ImportedCredential c)
{
    // The password is tested with isEmpty, because one made of spaces is still a password. An
    // e-mail address, a folder or a favourite mark alone does not make a credential.
    if (blank(c.service_name) && blank(c.website) && blank(c.username) && c.password.isEmpty() && blank(c.notes)
        && blank(c.totp))
        return std::nullopt;
    if (blank(c.service_name)) {
        c.service_name = host_of(c.website);
        if (c.service_name.isEmpty())
            c.service_name = c.username.trimmed();
    }
    c.service_name = name_text::without_controls(c.service_name);
    // Deeper than folders may nest: the folder at the bound, and the whole
    // path kept in the notes.
    const QString whole_path = c.folder_path.join(QLatin1Char('/'));
    // whole_path is joined before this call, so the note shows the full path even though
    // c.folder_path is cut.
    if (folder_depth::bound_path(c.folder_path)) {
        add_line(c.notes, QStringLiteral("Folder: ") + whole_path);
        c.folder_cut = true;
    }
    // After the name is final: a bare secret's line names the service.
    QString totp;
    // Moves the raw value out of c, so that a blank one leaves c.totp empty and add_totp can write
    // the finished line there. The raw text is wiped once it has been used.
    std::swap(totp, c.totp);
    add_totp(c, totp);
    wipe_text(totp);
    return c;
}

// For callers that need only the credential: empty and skipped rows both come back as nullopt.
std::optional<ImportedCredential> read_row(const csv::Table &table, int row, const RowReader &reader)
{
    ReadRow r = read_row(table.record(row), reader);
    if (r.kind != RowKind::Credential)
        return std::nullopt;
    return std::move(r.credential);
}

QString clean_website(const QString &website)
{
    const QString w = website.trimmed();
    // android://<hash of the signing key>@<package>/
    if (w.startsWith(QLatin1String("android://"), Qt::CaseInsensitive)) {
        QStringView rest = QStringView(w).mid(10);
        const qsizetype at = rest.lastIndexOf(QLatin1Char('@'));
        if (at >= 0)
            rest = rest.mid(at + 1);
        const qsizetype slash = rest.indexOf(QLatin1Char('/'));
        if (slash >= 0)
            rest = rest.left(slash);
        if (!rest.isEmpty())
            return QStringLiteral("androidapp://") + rest.toString();
    }
    return w;
}

QString host_of(const QString &website)
{
    QString w = website.trimmed();
    if (w.isEmpty())
        return {};
    if (w.startsWith(QLatin1String("androidapp://"), Qt::CaseInsensitive))
        return w.mid(13);
    // Without a scheme QUrl would read "mail.example" as a path and report no host, so one is
    // added for the parsing only.
    if (!w.contains(QLatin1String("://")))
        w.prepend(QLatin1String("https://"));
    QString host = QUrl(w).host();
    if (host.startsWith(QLatin1String("www.")))
        host.remove(0, 4);
    return host;
}

QString otpauth_line(const QString &value, const QString &service)
{
    const QString v = value.trimmed();
    if (v.startsWith(QLatin1String("otpauth://"), Qt::CaseInsensitive))
        return v;
    QString secret = v;
    secret.remove(QLatin1Char(' '));
    secret = secret.toUpper();
    // A URI needs some label, so a blank service name gets a fixed one. The label is
    // percent-encoded below because a "?" or "/" in a name would otherwise be read as part of the
    // URI's structure.
    const QString label = service.trimmed().isEmpty() ? QStringLiteral("Imported") : service.trimmed();
    return QStringLiteral("otpauth://totp/") + QString::fromLatin1(QUrl::toPercentEncoding(label))
        + QStringLiteral("?secret=") + secret;
}

} // namespace kestrune::transfer
