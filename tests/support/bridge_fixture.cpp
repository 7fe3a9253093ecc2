/*
 * Helpers for tests that watch an object's signals and compare lists of records. SignalRecorder
 * connects to the target's signals when built and from then on appends the name of each one
 * emitted, in order and with repeats. The free functions make distinct addresses and pick ids or a
 * single record out of lists of maps.
 */
#include "support/bridge_fixture.h"

namespace kestrune::test {

SignalRecorder::SignalRecorder(QObject *target, QObject *parent) : QObject(parent)
{
    const QMetaObject *mo = target->metaObject();
    const QMetaMethod slot = metaObject()->method(metaObject()->indexOfSlot("record()"));
    for (int i = 0; i < mo->methodCount(); ++i) {
        const QMetaMethod m = mo->method(i);
        // Leaves out QObject's own signals, such as destroyed(). The connection is direct so that
        // record() runs during the emission, where sender() and senderSignalIndex() are valid.
        if (m.methodType() == QMetaMethod::Signal && m.enclosingMetaObject() != &QObject::staticMetaObject)
            connect(target, m, this, slot, Qt::DirectConnection);
    }
}

QStringList SignalRecorder::names_without(const QStringList &ignored) const
{
    QStringList out;
    for (const QString &n : names_) {
        if (!ignored.contains(n))
            out << n;
    }
    return out;
}

void SignalRecorder::record()
{
    const QObject *s = sender();
    const int index = senderSignalIndex();
    if (s && index >= 0)
        names_ << QString::fromLatin1(s->metaObject()->method(index).name());
}

QString unique_email(const QString &hint)
{
    // One counter serves all hints: "a" then "b" give a-1 and b-2.
    static int counter = 0;
    return QStringLiteral("%1-%2@example.org").arg(hint).arg(++counter);
}

QStringList ids_of(const QVariantList &records)
{
    QStringList out;
    for (const QVariant &r : records)
        out << r.toMap().value(QStringLiteral("id")).toString();
    return out;
}

// Returns the first match, or an empty map when there is none.
QVariantMap find_record(const QVariantList &records, const QString &field, const QVariant &value)
{
    for (const QVariant &r : records) {
        const QVariantMap m = r.toMap();
        if (m.value(field) == value)
            return m;
    }
    return {};
}

} // namespace kestrune::test
