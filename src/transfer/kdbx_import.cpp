/*
 * Flattens a KeePass group tree into a list of credentials that each carry their folder path. walk
 * descends from the root, passing down the path and whether it is inside the recycle bin;
 * credential_of maps one entry's strings to fields, and finish_credential completes the result. A
 * group's own entries come before those of its subgroups.
 */
#include "transfer/kdbx_import.h"

#include <QRegularExpression>

namespace kestrune::transfer {

namespace {

using namespace kestrune::kdbx;

bool is_email_string(QStringView key)
{
    return key.compare(u"Email", Qt::CaseInsensitive) == 0 || key.compare(u"E-mail", Qt::CaseInsensitive) == 0;
}

bool looks_like_email(const QString &s)
{
    // A loose test for guessing from user names: it wants a dot after the @, so "user@localhost"
    // does not pass.
    static const QRegularExpression email(QStringLiteral("^[^@\\s]+@[^@\\s]+\\.[^@\\s]+$"));
    return email.match(s.trimmed()).hasMatch();
}

QString local_stamp(const QDateTime &t)
{
    return t.isValid() ? t.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) : QString();
}

void add_line(QString &notes, const QString &line)
{
    if (!notes.isEmpty())
        notes.append(QLatin1Char('\n'));
    notes.append(line);
}

ImportedCredential credential_of(const KdbxEntry &e, const QStringList &path, bool recycled)
{
    ImportedCredential c;
    c.service_name = e.value(TITLE);
    c.username = e.value(USER_NAME);
    c.password = e.value(PASSWORD);
    c.website = clean_website(e.value(URL));
    c.notes = e.value(NOTES);
    c.folder_path = path;
    c.recycled = recycled;
    c.created_at = local_stamp(e.created);
    c.updated_at = local_stamp(e.modified);
    for (const QString &tag : e.tags) {
        if (tag.compare(u"Favorite", Qt::CaseInsensitive) == 0 || tag.compare(u"Favourite", Qt::CaseInsensitive) == 0)
            c.favourite = true;
    }
    bool haveEmail = false;
    for (const KdbxString &s : e.strings) {
        // Standard strings already have their own fields. Skipping empty values also keeps an
        // empty "Email" from blocking a filled "E-mail" after it.
        if (is_standard_string(s.key) || s.value.isEmpty())
            continue;
        // The first address wins; a second such string falls through and becomes a line in the
        // notes.
        if (is_email_string(s.key) && !haveEmail) {
            c.email = s.value.trimmed();
            haveEmail = true;
            continue;
        }
        add_line(c.notes, s.key + QStringLiteral(": ") + s.value);
    }
    if (!haveEmail && looks_like_email(c.username))
        c.email = c.username.trimmed();
    c.totp = e.otp;  // finish_credential puts it into the notes
    return c;
}

void walk(const KdbxGroup &g, const KdbxDatabase &db, QStringList path, bool recycled, KdbxRecords &out)
{
    for (const KdbxEntry &e : g.entries) {
        // Counted for every entry, even one that finish_credential turns into nullopt.
        out.history += int(e.history.size());
        out.attachments += e.attachments;
        out.credentials.push_back(finish_credential(credential_of(e, path, recycled)));
    }
    // The bin is known by its uuid, not its name. A null recycle_bin is ruled out, as it would
    // match any group whose uuid is null too.
    for (const KdbxGroup &child : g.groups) {
        // The recycle bin is no folder: its entries are recycled, with the
        // path they had below it.
        const bool bin = db.recycle_bin_enabled && !db.recycle_bin.isNull() && child.uuid == db.recycle_bin;
        QStringList childPath = path;
        if (!bin) {
            const QString name = child.name.trimmed();
            childPath.append(name.isEmpty() ? QStringLiteral("Untitled") : name);
        }
        // Once set, recycled holds for the whole subtree: a group "Old" in a top-level bin yields
        // recycled entries with the path "Old".
        walk(child, db, childPath, recycled || bin, out);
    }
}

} // namespace

KdbxRecords kdbx_records(const KdbxDatabase &db)
{
    KdbxRecords out;
    // Starting inside the root with an empty path keeps the root's own name out of the folder
    // paths.
    walk(db.root, db, {}, false, out);
    return out;
}

} // namespace kestrune::transfer
