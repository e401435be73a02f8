#pragma once

// SHA-1 of pieces and info dictionaries through the crypto library, which
// uses the processor's SHA instructions where it has them: a download hashes
// every byte it keeps once.

#include <QByteArray>
#include <QByteArrayView>

namespace kestro {

QByteArray sha1(QByteArrayView bytes);

} // namespace kestro
