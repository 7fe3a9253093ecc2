#pragma once
// Helpers for driving the UI bridge as the views do: by meta-object names,
// with every signal recorded in global order.
#include <QMetaMethod>
#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

namespace kestrune::test {

// Records the name of every signal the target emits, in order.
class SignalRecorder : public QObject {
    Q_OBJECT
public:
    explicit SignalRecorder(QObject *target, QObject *parent = nullptr);
    QStringList names() const { return names_; }
    // The recorded names without the given ones.
    QStringList names_without(const QStringList &ignored) const;
    int count(const QString &name) const { return int(names_.count(name)); }
    void clear() { names_.clear(); }

private Q_SLOTS:
    void record();

private:
    QStringList names_;
};

namespace detail {
template <typename T> constexpr const char *arg_type_name();
template <> constexpr const char *arg_type_name<QString>() { return "QString"; }
template <> constexpr const char *arg_type_name<bool>() { return "bool"; }
template <> constexpr const char *arg_type_name<int>() { return "int"; }
template <> constexpr const char *arg_type_name<QVariant>() { return "QVariant"; }
template <> constexpr const char *arg_type_name<QVariantMap>() { return "QVariantMap"; }
template <> constexpr const char *arg_type_name<QVariantList>() { return "QVariantList"; }
} // namespace detail

// Invokes a slot by name with a result, as QML does; aborts the test
// process when no such slot exists.
template <typename R, typename... A>
R call(QObject *target, const char *name, const A &...args)
{
    R result{};
    const bool ok = QMetaObject::invokeMethod(
        target, name, Qt::DirectConnection, QReturnArgument<R>(detail::arg_type_name<R>(), result),
        QArgument<A>(detail::arg_type_name<A>(), args)...);
    if (!ok)
        qFatal("no slot %s with these arguments", name);
    return result;
}

// The same for a slot without result.
template <typename... A>
void call_void(QObject *target, const char *name, const A &...args)
{
    const bool ok = QMetaObject::invokeMethod(target, name, Qt::DirectConnection,
                                              QArgument<A>(detail::arg_type_name<A>(), args)...);
    if (!ok)
        qFatal("no slot %s with these arguments", name);
}

// A distinct e-mail address for each call within the process.
QString unique_email(const QString &hint = QStringLiteral("user"));

// Ids of a list of records, as text.
QStringList ids_of(const QVariantList &records);

// The record of a list whose field equals the value (empty map when none).
QVariantMap find_record(const QVariantList &records, const QString &field, const QVariant &value);

} // namespace kestrune::test
