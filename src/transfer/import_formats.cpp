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

const char *const FIELD_NAMES[FIELD_COUNT] = {"service_name", "username", "website", "password",
                                              "notes",        "folder",   "favourite", "totp"};

// Bitwarden's column set, in its order: what the export writes.
const QStringList EXPORT_HEADER = {QStringLiteral("folder"),         QStringLiteral("favorite"),
                                   QStringLiteral("type"),           QStringLiteral("name"),
                                   QStringLiteral("notes"),          QStringLiteral("fields"),
                                   QStringLiteral("reprompt"),       QStringLiteral("login_uri"),
                                   QStringLiteral("login_username"), QStringLiteral("login_password"),
                                   QStringLiteral("login_totp")};

struct FormatColumns {
    Format format;
    std::initializer_list<const char *> required;
    std::initializer_list<const char *> optional;
    // Columns read into a field (lowercase), in Field order; nullptr for none.
    std::array<const char *, FIELD_COUNT> fields;
};

// Every rule reads the required and optional columns; any other column of
// the header is ignored and named in the preview. A format is chosen when
// all its required columns are present; of several, the one that requires
// the most (KeePassXC's header also holds Safari's columns).
const FormatColumns FORMATS[] = {
    {Format::Bitwarden,
     {"folder", "favorite", "type", "name", "notes", "fields", "login_uri", "login_username", "login_password"},
     {"login_totp"},
     {"name", "login_username", "login_uri", "login_password", "notes", "folder", "favorite", "login_totp"}},
    {Format::KeePassXC,
     {"group", "title", "username", "password", "url", "notes"},
     {"totp", "last modified", "created"},
     {"title", "username", "url", "password", "notes", "group", nullptr, "totp"}},
    {Format::OnePassword,
     {"title", "url", "username", "password", "favorite", "archived"},
     {"otpauth", "tags", "notes"},
     {"title", "username", "url", "password", "notes", nullptr, "favorite", "otpauth"}},
    {Format::LastPass,
     {"url", "username", "password", "extra", "name", "grouping"},
     {"totp", "fav"},
     {"name", "username", "url", "password", "extra", "grouping", "fav", "totp"}},
    {Format::Firefox,
     {"url", "username", "password", "httprealm", "formactionorigin", "guid"},
     {"timecreated", "timepasswordchanged"},
     {nullptr, "username", "url", "password", nullptr, nullptr, nullptr, nullptr}},
    {Format::Safari,
     {"title", "url", "username", "password"},
     {"notes", "otpauth"},
     {"title", "username", "url", "password", "notes", nullptr, nullptr, "otpauth"}},
    {Format::Chrome,
     {"name", "url", "username", "password"},
     {"note"},
     {"name", "username", "url", "password", "note", nullptr, nullptr, nullptr}},
};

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

} // namespace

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

bool truthy(const QString &value)
{
    const QString v = value.trimmed().toLower();
    return v == QLatin1String("1") || v == QLatin1String("true") || v == QLatin1String("yes")
        || v == QLatin1String("y") || v == QLatin1String("x");
}

bool blank(const QString &s)
{
    return s.trimmed().isEmpty();
}

void add_line(QString &notes, const QString &line)
{
    if (line.isEmpty())
        return;
    if (!notes.isEmpty())
        notes.append(QLatin1Char('\n'));
    notes.append(line);
}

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

QString local_stamp(const QDateTime &t)
{
    return t.isValid() ? t.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) : QString();
}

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
    Row(const csv::Table &t, int row, const RowReader &reader) : t_(t), row_(row), reader_(reader) {}
    QString get(const char *name) const { return at(reader_.column(name)); }
    QString at(int column) const { return column < 0 ? QString() : t_.text(row_, column); }

private:
    const csv::Table &t_;
    int row_;
    const RowReader &reader_;
};

void add_totp(ImportedCredential &c, const QString &value)
{
    if (blank(value))
        return;
    const QString line = otpauth_line(value, c.service_name);
    c.totp = line;
    if (!has_line(c.notes, line))
        add_line(c.notes, line);
}

// The address list of Bitwarden's login_uri: the first is the website, the
// others go to the notes.
void add_websites(ImportedCredential &c, const QString &value, bool several)
{
    if (!several) {
        c.website = value;
        return;
    }
    QString list = value;
    list.replace(QLatin1Char('\n'), QLatin1Char(','));
    bool first = true;
    for (const QString &part : list.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QString uri = part.trimmed();
        if (uri.isEmpty())
            continue;
        if (first)
            c.website = uri;
        else
            add_line(c.notes, QStringLiteral("URL: ") + uri);
        first = false;
    }
}

// The Kestrune export writes one address per row, which may itself hold a
// comma: only a Bitwarden file's login_uri is a list.
void read_bitwarden(ImportedCredential &c, const Row &r, bool kestrune)
{
    c.service_name = r.get("name");
    c.notes = r.get("notes");
    c.folder_path = split_folder_path(r.get("folder"), false);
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
        add_websites(c, r.get("login_uri"), !kestrune);
    }
    // Custom fields, "name: value" per line; the export keeps the e-mail here.
    const QString fields = r.get("fields");
    for (QString line : fields.split(QLatin1Char('\n'))) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        if (blank(line))
            continue;
        const QString t = line.trimmed();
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
    QStringList path = split_folder_path(r.get("group"), false);
    if (!path.isEmpty())
        path.removeFirst();  // the database's root group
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
    c.notes = r.get("notes");
    c.favourite = truthy(r.get("favorite"));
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

void read_chrome(ImportedCredential &c, const Row &r)
{
    c.service_name = r.get("name");
    c.username = r.get("username");
    c.password = r.get("password");
    c.website = r.get("url");
    c.notes = r.get("note");
}

void read_firefox(ImportedCredential &c, const Row &r)
{
    c.username = r.get("username");
    c.password = r.get("password");
    c.website = r.get("url");
    const QString realm = r.get("httprealm");
    if (!blank(realm))
        add_line(c.notes, QStringLiteral("HTTP realm: ") + realm);
    const QString action = r.get("formactionorigin");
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
    const QString url = r.get("url").trimmed();
    // "http://sn" marks a secure note: it has no address.
    if (url.compare(QLatin1String("http://sn"), Qt::CaseInsensitive) != 0)
        c.website = r.get("url");
    c.notes = r.get("extra");
    c.folder_path = split_folder_path(r.get("grouping"), true);
    c.favourite = r.get("fav").trimmed() == QLatin1String("1");
    c.totp = r.get("totp");
}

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
    if (!s.isEmpty() && s.isDetached())
        secure_wipe(s.data(), std::size_t(s.size()) * sizeof(QChar));
}

} // namespace

QStringList split_folder_path(const QString &path, bool backslash_too)
{
    QStringList out;
    qsizetype start = 0;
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
    take(path.size());
    return out;
}

ImportedCredential::~ImportedCredential()
{
    wipe_text(password);
    wipe_text(notes);
    wipe_text(totp);
}

QString field_name(Field f)
{
    return QLatin1String(FIELD_NAMES[int(f)]);
}

QString format_name(Format f)
{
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

Recognised recognise(const csv::Table &table)
{
    const QStringList &header = table.header();
    const QHash<QString, int> by_name = columns_by_name(header);
    Recognised out;
    const FormatColumns *best = nullptr;
    for (const FormatColumns &s : FORMATS) {
        bool all = true;
        for (const char *name : s.required)
            all = all && by_name.contains(QLatin1String(name));
        if (all && (!best || s.required.size() > best->required.size()))
            best = &s;
    }
    out.mapping.fill(-1);
    if (best) {
        out.format = best->format;
        for (int f = 0; f < FIELD_COUNT; ++f) {
            if (const char *name = best->fields[std::size_t(f)])
                out.mapping[std::size_t(f)] = by_name.value(QLatin1String(name), -1);
        }
        QStringList read;
        for (const char *name : best->required)
            read.append(QLatin1String(name));
        for (const char *name : best->optional)
            read.append(QLatin1String(name));
        for (const QString &h : header) {
            if (!read.contains(h.toLower()))
                out.ignored.append(h);
        }
        if (out.format == Format::Bitwarden && header == EXPORT_HEADER && table.delimiter() == ',') {
            bool as_exported = true;
            const int type = int(header.indexOf(QStringLiteral("type")));
            const int reprompt = int(header.indexOf(QStringLiteral("reprompt")));
            for (int r = 0; as_exported && r < table.row_count(); ++r)
                as_exported = table.field(r, type) == "login" && table.field(r, reprompt).isEmpty();
            if (as_exported)
                out.format = Format::Kestrune;
        }
        return out;
    }
    // Generic: a first guess by common column names; the views let the user change it.
    for (int f = 0; f < FIELD_COUNT; ++f) {
        for (const char *name : GUESSES[std::size_t(f)]) {
            const int col = by_name.value(QLatin1String(name), -1);
            if (col >= 0 && std::find(out.mapping.begin(), out.mapping.end(), col) == out.mapping.end()) {
                out.mapping[std::size_t(f)] = col;
                break;
            }
        }
    }
    for (int i = 0; i < header.size(); ++i) {
        if (std::find(out.mapping.begin(), out.mapping.end(), i) == out.mapping.end())
            out.ignored.append(header.at(i));
    }
    return out;
}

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
        if (!ok || col < -1 || col >= columns)
            return std::nullopt;
        m[std::size_t(f)] = col;
    }
    return m;
}

QVariantMap mapping_to_map(const Mapping &m)
{
    QVariantMap out;
    for (int f = 0; f < FIELD_COUNT; ++f)
        out.insert(QLatin1String(FIELD_NAMES[f]), m[std::size_t(f)]);
    return out;
}

int RowReader::column(const char *lowercase_name) const
{
    const auto it = by_literal_.constFind(lowercase_name);
    if (it != by_literal_.cend())
        return it.value();
    const int col = columns.value(QLatin1String(lowercase_name), -1);
    by_literal_.insert(lowercase_name, col);
    return col;
}

RowReader reader_for(const csv::Table &table, Format format, const Mapping &mapping)
{
    RowReader r;
    r.format = format;
    r.mapping = mapping;
    r.columns = columns_by_name(table.header());
    return r;
}

std::optional<ImportedCredential> read_row(const csv::Table &table, int row, const RowReader &reader)
{
    const Row r(table, row, reader);
    ImportedCredential c;
    switch (reader.format) {
    case Format::Bitwarden: read_bitwarden(c, r, false); break;
    case Format::Kestrune: read_bitwarden(c, r, true); break;
    case Format::KeePassXC: read_keepassxc(c, r); break;
    case Format::OnePassword: read_1password(c, r); break;
    case Format::Chrome: read_chrome(c, r); break;
    case Format::Firefox: read_firefox(c, r); break;
    case Format::Safari: read_safari(c, r); break;
    case Format::LastPass: read_lastpass(c, r); break;
    case Format::Generic: read_generic(c, r, reader.mapping); break;
    }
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
    if (folder_depth::bound_path(c.folder_path)) {
        add_line(c.notes, QStringLiteral("Folder: ") + whole_path);
        c.folder_cut = true;
    }
    // After the name is final: a bare secret's line names the service.
    QString totp;
    std::swap(totp, c.totp);
    add_totp(c, totp);
    wipe_text(totp);
    return c;
}

QString host_of(const QString &website)
{
    QString w = website.trimmed();
    if (w.isEmpty())
        return {};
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
    const QString label = service.trimmed().isEmpty() ? QStringLiteral("Imported") : service.trimmed();
    return QStringLiteral("otpauth://totp/") + QString::fromLatin1(QUrl::toPercentEncoding(label))
        + QStringLiteral("?secret=") + secret;
}

} // namespace kestrune::transfer
