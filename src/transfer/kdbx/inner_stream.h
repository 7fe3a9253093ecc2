#pragma once
// The inner stream that protects values in the XML (passwords and fields
// marked protected): its key stream is XORed over each value in document
// order. KDBX 4 uses ChaCha20 (key and nonce from SHA-512 of the stream
// key); KDBX 3.1 files use Salsa20 (key SHA-256 of the stream key, a fixed
// nonce).
#include "transfer/kdbx/outer_header.h"

#include <QByteArray>

#include <memory>

namespace kestrune::kdbx {

class Salsa20;

class InnerStream {
public:
    // Throws KdbxError (Unsupported) for ArcFour, none or an unknown id.
    InnerStream(std::uint32_t id, const QByteArray &key);
    ~InnerStream();
    InnerStream(const InnerStream &) = delete;
    InnerStream &operator=(const InnerStream &) = delete;

    // XORs the next bytes of the key stream into data, in place.
    void apply(QByteArray &data);

private:
    std::unique_ptr<Salsa20> salsa_;
    struct EvpState;
    std::unique_ptr<EvpState> chacha_;
};

} // namespace kestrune::kdbx
