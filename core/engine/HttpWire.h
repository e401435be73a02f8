#pragma once

// The transfer client's reading of HTTP/1.1 answers off the wire: the head,
// then the body by Content-Length, chunks or the connection's end. Strict, so
// that a broken or cut body is an error rather than a short file.

#include "core/engine/HttpHeaders.h"

#include <QByteArray>
#include <exception>

namespace kestro::http {

// A header name as HTTP allows it: one or more token characters.
bool isToken(QByteArrayView name);

class ResponseParser {
public:
    // What one head may hold.
    static constexpr qsizetype kMaxHeadBytes = 64 * 1024;
    static constexpr int kMaxHeaderLines = 256;
    // A chunk-size line: at most this many hex digits, and this many bytes with
    // its extensions; the trailers together at most kMaxHeadBytes.
    static constexpr int kMaxChunkDigits = 16;
    static constexpr int kMaxChunkLine = 4096;

    // headRequest: the answer to a HEAD carries no body whatever it says.
    explicit ResponseParser(bool headRequest = false) : m_headRequest(headRequest) {}

    // Takes the head off the front of buf once it is all there (an interim 1xx
    // head is taken and skipped): true then, false while more bytes are needed.
    // Throws NetworkError (ProtocolFailure) for a malformed or oversized head.
    bool takeHead(QByteArray &buf);
    bool hasHead() const { return m_state != State::head; }

    int status() const { return m_status; }
    // Repeated headers joined as Qt joins them (", "; Set-Cookie lines with "\n").
    const HeaderList &headers() const { return m_headers; }

    // Decodes raw body bytes in place: the body bytes among data[0, n) end up
    // at the front and their count is returned; *used tells how many raw bytes
    // belonged to this answer (the rest came after its end). Throws NetworkError
    // (ProtocolFailure) for malformed framing: at once when no body byte came
    // before it in this call, else on the next call (see failed()).
    qint64 decode(char *data, qint64 n, qint64 *used);
    bool failed() const { return bool(m_failure); }
    void throwIfFailed() const;
    // Body bytes handed out so far whose framing checked out: all of them,
    // except in a chunked body those of a chunk whose end was not seen yet.
    qint64 confirmedBytes() const { return m_confirmed; }
    // How many more raw bytes may belong to this answer (-1: unknown).
    qint64 rawBytesLeft() const;
    // The body is complete.
    bool done() const { return m_state == State::done; }
    // The connection ended: completes a body that runs to the connection's
    // end, throws NetworkError (RemoteHostClosedError) for one cut short.
    void endOfStream();
    // The connection may carry the next request once this answer is read.
    bool keepAlive() const { return m_keepAlive; }

private:
    enum class State { head, lengthBody, chunkSize, chunkData, chunkDataEnd, trailers, closeBody, done };
    void parseHead(QByteArrayView head);
    void startBody();
    bool takeChunkLine(const char *&p, const char *end);

    bool m_headRequest;
    State m_state = State::head;
    int m_status = 0;
    bool m_http10 = false;
    bool m_keepAlive = false;
    HeaderList m_headers;
    qint64 m_left = 0;        // of the body (length) or of the chunk (chunked)
    QByteArray m_line;        // a chunk-size, chunk-end or trailer line in the making
    qsizetype m_trailerBytes = 0;
    qint64 m_decoded = 0;     // body bytes handed out
    qint64 m_confirmed = 0;
    std::exception_ptr m_failure;
};

} // namespace kestro::http
