#pragma once
// Key material of a KeePass file (composite key, derived keys, stream keys):
// wiped when dropped or replaced. Move-only, so no copy is left unwiped.
#include "core/secure_wipe.h"

#include <QByteArray>

namespace kestrune::kdbx {

class SecretBytes {
public:
    SecretBytes() = default;
    explicit SecretBytes(QByteArray bytes) : bytes_(std::move(bytes)) {}
    SecretBytes(SecretBytes &&other) noexcept : bytes_(std::move(other.bytes_)) {}
    SecretBytes &operator=(SecretBytes &&other) noexcept
    {
        if (this != &other) {
            wipe();
            bytes_ = std::move(other.bytes_);
        }
        return *this;
    }
    SecretBytes(const SecretBytes &) = delete;
    SecretBytes &operator=(const SecretBytes &) = delete;
    ~SecretBytes() { wipe(); }

    const QByteArray &bytes() const { return bytes_; }
    qsizetype size() const { return bytes_.size(); }
    bool empty() const { return bytes_.isEmpty(); }

private:
    void wipe()
    {
        if (!bytes_.isEmpty() && !bytes_.isDetached())
            bytes_.clear();  // shared: the other holder wipes its copy
        else if (!bytes_.isEmpty())
            secure_wipe(bytes_.data(), static_cast<std::size_t>(bytes_.size()));
        bytes_.clear();
    }
    QByteArray bytes_;
};

// Wipes a plain QByteArray that held key material.
inline void wipe_bytes(QByteArray &bytes)
{
    if (!bytes.isEmpty() && bytes.isDetached())
        secure_wipe(bytes.data(), static_cast<std::size_t>(bytes.size()));
    bytes.clear();
}

} // namespace kestrune::kdbx
