/*
 * Parses an HTTP/1.x answer incrementally as a state machine, from head to last body byte.
 * takeHead runs first, on a growing buffer, until it returns true; startBody then picks the
 * framing, and decode strips that framing from each further block in place. m_state, m_left and
 * m_line carry the position between calls, so input may be split at any byte. When the connection
 * ends, endOfStream decides whether the body was complete. Broken framing throws ProtocolFailure,
 * a body cut short RemoteHostClosedError.
 */
#include "core/engine/HttpWire.h"

#include "core/engine/EngineErrors.h"

#include <cstring>
#include <limits>

namespace kestro::http {

namespace {

NetworkError malformed(const char *what)
{
    return NetworkError(QNetworkReply::ProtocolFailure, QStringLiteral("Malformed answer: %1").arg(QLatin1String(what)));
}


QByteArrayView trimmedView(QByteArrayView v)
{
    while (!v.isEmpty() && (v.front() == ' ' || v.front() == '\t'))
        v = v.sliced(1);
    while (!v.isEmpty() && (v.back() == ' ' || v.back() == '\t'))
        v.chop(1);
    return v;
}

// The comma-separated tokens of a header value, lower-case.
QList<QByteArray> tokens(const QByteArray &value)
{
    QList<QByteArray> out;
    for (const QByteArray &part : value.split(',')) {
        const QByteArray t = trimmedView(part).toByteArray().toLower();
        if (!t.isEmpty())
            out.append(t);
    }
    return out;
}

// A whole number of decimal digits only, small enough for a file offset.
std::optional<qint64> decimal(QByteArrayView v)
{
    v = trimmedView(v);
    // Eighteen digits fit in qint64, so the loop below needs no overflow check. Leading zeros
    // count towards the limit, and a sign is refused.
    if (v.isEmpty() || v.size() > 18)
        return std::nullopt;
    qint64 n = 0;
    for (const char c : v) {
        if (c < '0' || c > '9')
            return std::nullopt;
        n = n * 10 + (c - '0');
    }
    return n;
}

void addHeader(HeaderList &headers, QByteArray name, QByteArray value)
{
    // The first spelling and position of a name are kept. Two Content-Length lines of 5 become "5,
    // 5", which startBody splits and compares again.
    for (auto &[have, joined] : headers) {
        if (have.compare(name, Qt::CaseInsensitive) == 0) {
            joined += name.compare("set-cookie", Qt::CaseInsensitive) == 0 ? "\n" : ", ";
            joined += value;
            return;
        }
    }
    headers.append({std::move(name), std::move(value)});
}

} // namespace

bool isToken(QByteArrayView name)
{
    if (name.isEmpty())
        return false;
    for (const char c : name) {
        const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')
                     || (c != '\0' && std::strchr("!#$%&'*+-.^_`|~", c));
        if (!ok)
            return false;
    }
    return true;
}

// Leaves buf untouched until a whole head is there, so the caller appends more bytes and calls
// again. Bytes after the head stay in buf; they belong to the body and go to decode.
bool ResponseParser::takeHead(QByteArray &buf)
{
    while (m_state == State::head) {
        // The head ends at its first empty line.
        qsizetype end = -1, next = 0;
        for (qsizetype pos = 0;;) {
            const qsizetype nl = buf.indexOf('\n', pos);
            if (nl < 0)
                break;
            const qsizetype lineLength = nl - pos - (nl > pos && buf[nl - 1] == '\r' ? 1 : 0);
            // An empty line at the very start does not end the head. It goes to parseHead as the
            // first line and fails there as a bad status line.
            if (lineLength == 0 && pos > 0) {
                end = pos;
                next = nl + 1;
                break;
            }
            pos = nl + 1;
        }
        if (end < 0) {
            // Checked while the end is still missing too, so buf cannot grow without limit on a
            // head that never ends.
            if (buf.size() > kMaxHeadBytes)
                throw malformed("the head is too large");
            return false;
        }
        if (next > kMaxHeadBytes)
            throw malformed("the head is too large");
        parseHead(QByteArrayView(buf.constData(), end));
        // Removed only after parsing, because parseHead works on a view into buf and copies out
        // what it keeps.
        buf.remove(0, next);
        // An interim answer (100 Continue, 103 Early Hints) precedes the real one.
        if (m_status >= 100 && m_status < 200) {
            if (m_status == 101)
                throw malformed("an unasked protocol switch");
            // Otherwise addHeader would join the interim headers with those of the real answer.
            // The state is still head, so the loop looks for the next one.
            m_headers.clear();
            continue;
        }
        startBody();
    }
    return true;
}

void ResponseParser::parseHead(QByteArrayView head)
{
    QList<QByteArrayView> lines;
    for (qsizetype pos = 0; pos < head.size();) {
        qsizetype nl = head.indexOf('\n', pos);
        if (nl < 0)
            nl = head.size();
        QByteArrayView line = head.sliced(pos, nl - pos);
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.contains('\r') || line.contains('\0'))
            throw malformed("a stray CR or NUL in the head");
        lines.append(line);
        pos = nl + 1;
    }
    if (lines.isEmpty())
        throw malformed("no status line");
    if (lines.size() > kMaxHeaderLines)
        throw malformed("too many header lines");

    // HTTP/1.x SP 3DIGIT [SP reason]
    const QByteArrayView status = lines.front();
    // "HTTP/1.1 200" is the shortest form, 12 characters: the minor version at index 7, a space at
    // 8, the code at 9 to 11.
    if (status.size() < 12 || !status.startsWith("HTTP/1.") || status[7] < '0' || status[7] > '9' || status[8] != ' ')
        throw malformed("a bad status line");
    int code = 0;
    for (int i = 9; i < 12; ++i) {
        if (status[i] < '0' || status[i] > '9')
            throw malformed("a bad status code");
        code = code * 10 + (status[i] - '0');
    }
    if (code < 100 || (status.size() > 12 && status[12] != ' '))
        throw malformed("a bad status code");
    m_status = code;
    m_http10 = status[7] == '0';

    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArrayView line = lines[i];
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            throw malformed("a header line without a name");
        const QByteArrayView name = line.first(colon);
        if (!isToken(name))
            throw malformed("a bad header name"); // a folded line, or a space before the colon
        addHeader(m_headers, name.toByteArray(), trimmedView(line.sliced(colon + 1)).toByteArray());
    }
}

// The order of the checks matters: answers that never have a body come first, then
// Transfer-Encoding, which overrides Content-Length, and reading to the connection's end is the
// last resort.
void ResponseParser::startBody()
{
    const ResponseHeaders h(m_headers);
    const QList<QByteArray> connection = tokens(h.value("connection").value_or(QByteArray()));
    // HTTP/1.0 closes unless told to keep the connection, later minor versions keep it unless told
    // to close.
    m_keepAlive = m_http10 ? connection.contains("keep-alive") : !connection.contains("close");

    if (m_headRequest || m_status == 204 || m_status == 304) {
        m_state = State::done;
        return;
    }
    if (const auto te = h.value("transfer-encoding")) {
        QList<QByteArray> codings = tokens(*te);
        // Identity changes nothing, so if it stands alone the Content-Length below decides.
        codings.removeAll("identity");
        if (!codings.isEmpty()) {
            // Only chunked is read here; a coded body would be saved as the file's bytes.
            if (codings != QList<QByteArray>{"chunked"})
                throw malformed("a transfer coding other than chunked");
            // A length beside chunks is a confused server: read the chunks, then hang up.
            if (h.value("content-length"))
                m_keepAlive = false;
            m_state = State::chunkSize;
            return;
        }
    }
    if (const auto cl = h.value("content-length")) {
        std::optional<qint64> length;
        // Repeated equal lengths are accepted: "100, 100" gives 100, while "100, 200" or an empty
        // value throws.
        for (const QByteArray &part : cl->split(',')) {
            const auto n = decimal(part);
            if (!n || (length && *length != *n))
                throw malformed("a bad Content-Length");
            length = n;
        }
        m_left = *length;
        m_state = m_left == 0 ? State::done : State::lengthBody;
        return;
    }
    // Only the closing connection marks the end of such a body, so no further request can follow
    // on it.
    m_keepAlive = false;
    m_state = State::closeBody;
}

// Collects one line in m_line across calls and moves p past what it took. On false all input is
// used up and the partial line is kept; on true the caller must empty m_line, or the next line
// would be appended to it.
bool ResponseParser::takeChunkLine(const char *&p, const char *end)
{
    const void *nl = std::memchr(p, '\n', size_t(end - p));
    const char *stop = nl ? static_cast<const char *>(nl) : end;
    m_line.append(p, stop - p);
    p = nl ? stop + 1 : end;
    // Tested before the line is known to be complete, which bounds m_line when no line end
    // arrives.
    if (m_line.size() > kMaxChunkLine)
        throw malformed("a chunk line is too long");
    if (!nl)
        return false;
    if (!m_line.endsWith('\r'))
        throw malformed("a chunk line without CRLF");
    m_line.chop(1);
    if (m_line.contains('\r') || m_line.contains('\0'))
        throw malformed("a stray CR or NUL in a chunk line");
    return true;
}

void ResponseParser::throwIfFailed() const
{
    if (m_failure)
        std::rethrow_exception(m_failure);
}

qint64 ResponseParser::decode(char *data, qint64 n, qint64 *used)
{
    // A fault held back by the previous call surfaces here, before any new byte is read. m_failure
    // is not cleared, so later calls throw it again.
    throwIfFailed();
    char *out = data;
    const char *p = data;
    const char *const end = data + n;
    // Framing is only ever dropped, so out never passes p and writing in place cannot overwrite
    // unread input. The two areas may overlap, hence memmove.
    const auto copy = [&](qint64 k) {
        if (out != p)
            std::memmove(out, p, size_t(k));
        out += k;
        p += k;
        m_decoded += k;
        // Chunk data is confirmed only once the line end after it is seen: after "5\r\nhello" five
        // bytes are decoded but none confirmed, and the next "\r\n" confirms all five.
        if (m_state != State::chunkData)
            m_confirmed = m_decoded;
    };
    try {
        while (p < end && m_state != State::done) {
            switch (m_state) {
            case State::head:
                throw malformed("body bytes before the head");
            case State::lengthBody:
            case State::chunkData: {
                const qint64 k = std::min<qint64>(m_left, end - p);
                copy(k);
                m_left -= k;
                if (m_left == 0)
                    m_state = m_state == State::lengthBody ? State::done : State::chunkDataEnd;
                break;
            }
            case State::closeBody:
                copy(end - p);
                break;
            case State::chunkDataEnd:
                if (!takeChunkLine(p, end))
                    break;
                if (!std::exchange(m_line, {}).isEmpty())
                    throw malformed("a chunk longer than its size");
                m_confirmed = m_decoded;
                m_state = State::chunkSize;
                break;
            case State::chunkSize: {
                if (!takeChunkLine(p, end))
                    break;
                const QByteArray line = std::exchange(m_line, {});
                qsizetype digits = 0;
                qint64 size = 0;
                for (; digits < line.size(); ++digits) {
                    const int d = hexDigit(line[digits]);
                    if (d < 0)
                        break;
                    // The size is tested before it is multiplied by 16, so it cannot overflow.
                    // "1A" goes from 1 to 1 * 16 + 10 = 26.
                    if (digits >= kMaxChunkDigits || size > (std::numeric_limits<qint64>::max() >> 4))
                        throw malformed("a chunk size out of bounds");
                    size = size * 16 + d;
                }
                if (digits == 0)
                    throw malformed("a chunk size that is not hexadecimal");
                const QByteArrayView rest = trimmedView(QByteArrayView(line).sliced(digits));
                if (!rest.isEmpty() && !rest.startsWith(';'))
                    throw malformed("a chunk size that is not hexadecimal");
                m_left = size;
                // The zero chunk leads to trailers even when there are none; the empty line that
                // follows then completes the body.
                m_state = size == 0 ? State::trailers : State::chunkData;
                break;
            }
            case State::trailers: {
                if (!takeChunkLine(p, end))
                    break;
                const QByteArray line = std::exchange(m_line, {});
                if (line.isEmpty()) {
                    m_state = State::done;
                    break;
                }
                // Adds back the CRLF that takeChunkLine removed. Trailers are checked for form and
                // size, but not added to m_headers.
                m_trailerBytes += line.size() + 2;
                if (m_trailerBytes > kMaxHeadBytes)
                    throw malformed("the trailers are too large");
                if (line.indexOf(':') <= 0)
                    throw malformed("a trailer line without a name");
                break;
            }
            case State::done:
                break;
            }
        }
    } catch (const NetworkError &) {
        // The bytes before the fault are handed out first.
        if (out == data)
            throw;
        // Kept for the next decode or endOfStream, so the caller can first store the bytes
        // returned now; failed() is already true.
        m_failure = std::current_exception();
    }
    *used = p - data;
    return out - data;
}

qint64 ResponseParser::rawBytesLeft() const
{
    switch (m_state) {
    case State::lengthBody:
        return m_left;
    case State::done:
        return 0;
    // In a chunked body m_left covers just the current chunk, and the framing still to come has no
    // known length.
    default:
        return -1;
    }
}

void ResponseParser::endOfStream()
{
    throwIfFailed();
    if (m_state == State::closeBody)
        m_state = State::done;
    if (m_state == State::done)
        return;
    throw NetworkError(QNetworkReply::RemoteHostClosedError,
                       m_state == State::head ? QStringLiteral("Connection closed before the answer's head")
                                              : QStringLiteral("Connection closed before the end of the body"));
}

} // namespace kestro::http
