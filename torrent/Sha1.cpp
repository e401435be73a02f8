#include "torrent/Sha1.h"

#include <QCryptographicHash>
#include <openssl/evp.h>

namespace kestro {

QByteArray sha1(QByteArrayView bytes)
{
    QByteArray out(20, Qt::Uninitialized);
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), size_t(bytes.size()), reinterpret_cast<unsigned char *>(out.data()), &length, EVP_sha1(), nullptr) == 1
        && length == 20)
        return out;
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha1);
}

} // namespace kestro
