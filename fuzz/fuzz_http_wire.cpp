// The transfer client's HTTP/1.1 answer reader: heads and bodies from any
// server, fed in pieces of the sizes the input's first bytes choose.
// Refusals (NetworkError) are expected; crashes, sanitizer reports and a body
// that hands out more than its framing allows are findings.

#include "core/engine/EngineErrors.h"
#include "core/engine/HttpWire.h"
#include "fuzz/FuzzSupport.h"

#include <algorithm>

using namespace kestro;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    const bool headRequest = data[0] & 1;
    const size_t step = 1 + data[1] % 64; // how the bytes arrive off the socket
    QByteArray input = fuzz::bytesOf(data + 2, size - 2);

    http::ResponseParser parser(headRequest);
    qint64 body = 0;
    try {
        QByteArray pending;
        size_t at = 0;
        while (!parser.hasHead()) {
            if (at >= size_t(input.size())) {
                parser.endOfStream();
                return 0;
            }
            const size_t n = std::min(step, size_t(input.size()) - at);
            pending += input.mid(qsizetype(at), qsizetype(n));
            at += n;
            parser.takeHead(pending);
        }
        FUZZ_CHECK(parser.status() >= 100 && parser.status() <= 999);
        const ResponseHeaders heads(parser.headers());
        const auto length = heads.value("transfer-encoding") ? std::nullopt : http::contentLength(heads);
        QByteArray raw = pending + input.mid(qsizetype(at));
        qint64 offset = 0;
        while (!parser.done() && offset < raw.size()) {
            const qint64 n = std::min<qint64>(qint64(step), raw.size() - offset);
            QByteArray piece = raw.mid(offset, n);
            qint64 used = 0;
            const qint64 out = parser.decode(piece.data(), n, &used);
            FUZZ_CHECK(out >= 0 && out <= n && used >= out && used <= n);
            body += out;
            offset += used;
            FUZZ_CHECK(parser.confirmedBytes() <= body);
            if (used < n)
                FUZZ_CHECK(parser.done() || parser.failed());
            if (parser.failed())
                parser.throwIfFailed();
        }
        if (!parser.done())
            parser.endOfStream();
        FUZZ_CHECK(parser.done());
        if (length && !headRequest && parser.status() >= 200 && parser.status() != 204 && parser.status() != 304)
            FUZZ_CHECK(body <= *length);
    } catch (const NetworkError &) {
    }
    return 0;
}
