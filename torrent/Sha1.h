#pragma once

// SHA-1 of pieces and info dictionaries through the crypto library, which
// uses the processor's SHA instructions where it has them: a download hashes
// every byte it keeps once.

#include <QByteArray>
#include <QByteArrayView>

struct evp_md_ctx_st;

namespace kestro {

QByteArray sha1(QByteArrayView bytes);

// The same over bytes that come in parts, so that hashing a large piece can
// be spread over several turns of the event loop.
class Sha1Stream {
public:
    Sha1Stream();
    ~Sha1Stream();
    Sha1Stream(const Sha1Stream &) = delete;
    Sha1Stream &operator=(const Sha1Stream &) = delete;

    void add(QByteArrayView bytes);
    // The digest of everything added since the last result, then starts
    // over; empty (matching no hash) when the crypto library failed.
    QByteArray result();

private:
    evp_md_ctx_st *m_ctx;
    bool m_failed = false;
};

} // namespace kestro
