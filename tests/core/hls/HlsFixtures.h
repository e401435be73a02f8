#pragma once

// Shared by the HLS tests: AES-128 reference encryption and a collector for
// a transfer's progress stream.

#include "core/base/AppError.h"
#include "core/engine/DownloadProgress.h"
#include "tests/support/FixtureServer.h"

#include <QByteArray>
#include <memory>
#include <openssl/evp.h>
#include <optional>

#include <qcoro/qcoroasyncgenerator.h>
#include <qcoro/qcorotask.h>

namespace kestro::test {

// The reference: OpenSSL's own AES-128-CBC with PKCS#7 padding.
inline QByteArray aes128CbcEncrypt(const QByteArray &plain, const QByteArray &key, const QByteArray &iv)
{
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    QByteArray out(plain.size() + 16, Qt::Uninitialized);
    int n = 0, last = 0;
    auto *dst = reinterpret_cast<unsigned char *>(out.data());
    EVP_EncryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, reinterpret_cast<const unsigned char *>(key.constData()),
                       reinterpret_cast<const unsigned char *>(iv.constData()));
    EVP_EncryptUpdate(ctx, dst, &n, reinterpret_cast<const unsigned char *>(plain.constData()), int(plain.size()));
    EVP_EncryptFinal_ex(ctx, dst + n, &last);
    EVP_CIPHER_CTX_free(ctx);
    out.truncate(n + last);
    return out;
}

// What a progress stream delivered.
struct StreamOutcome {
    QList<DownloadProgress> events;
    std::optional<QString> error;
    bool done = false;

    bool endedWithLastEvent() const { return done && !error && !events.isEmpty() && events.last().isLast(); }
};

inline QCoro::Task<> collectInto(QCoro::AsyncGenerator<DownloadProgress> stream, std::shared_ptr<StreamOutcome> out)
{
    try {
        QCORO_FOREACH (const DownloadProgress &p, stream) {
            out->events.append(p);
        }
    } catch (const std::exception &e) {
        out->error = errorText(e);
    }
    out->done = true;
}

// Starts consuming at once; the outcome fills in as the transfer runs.
inline std::shared_ptr<StreamOutcome> collect(QCoro::AsyncGenerator<DownloadProgress> stream)
{
    auto out = std::make_shared<StreamOutcome>();
    collectInto(std::move(stream), out);
    return out;
}

inline StreamOutcome collectAll(QCoro::AsyncGenerator<DownloadProgress> stream, int timeoutMs = 10000)
{
    auto out = collect(std::move(stream));
    waitUntil([&] { return out->done; }, timeoutMs);
    return *out;
}

// Waits for a task. QCoro::waitFor never returns when the task throws, so
// the error is caught here and handed back as text.
template <typename T>
struct Settled {
    std::optional<T> value;
    std::optional<QString> error;
};

template <typename T>
Settled<T> settle(QCoro::Task<T> task)
{
    Settled<T> out;
    QCoro::waitFor([&]() -> QCoro::Task<> {
        try {
            out.value = co_await std::move(task);
        } catch (const std::exception &e) {
            out.error = errorText(e);
        }
    }());
    return out;
}

// The error of a task that returns nothing, or none when it succeeded.
inline std::optional<QString> settleVoid(QCoro::Task<> task)
{
    std::optional<QString> error;
    QCoro::waitFor([&]() -> QCoro::Task<> {
        try {
            co_await std::move(task);
        } catch (const std::exception &e) {
            error = errorText(e);
        }
    }());
    return error;
}

} // namespace kestro::test
