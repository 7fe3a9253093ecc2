#pragma once
// KDBX 4's variant dictionary: a version, then typed name/value items
// (UInt32, UInt64, Bool, Int32, Int64, String, ByteArray) up to an end byte.
// It carries the key derivation's parameters and the public custom data.
#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <map>
#include <variant>

namespace kestrune::kdbx {

class VariantDictionary {
public:
    using Value = std::variant<std::uint32_t, std::uint64_t, bool, std::int32_t, std::int64_t,
                               QString, QByteArray>;

    // Throws KdbxError (Damaged) when a length runs past the data, a type or
    // the version is unknown, or a name repeats.
    static VariantDictionary parse(QByteArrayView data);
    QByteArray serialize() const;

    void set(const QString &name, Value value) { items_[name] = std::move(value); }
    bool contains(const QString &name) const { return items_.count(name) != 0; }
    const Value *find(const QString &name) const;
    const std::map<QString, Value> &items() const { return items_; }

private:
    std::map<QString, Value> items_;
};

} // namespace kestrune::kdbx
