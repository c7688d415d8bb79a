#pragma once

// Reads frames straight out of a buffered device (a socket) into each
// message's own body: a file chunk is copied once, from the socket's buffer
// into the bytes the receiver's sink hashes and writes, with no stream buffer
// in between. Same rules and error texts as LanFrameDecoder.
//
// The bodies of file chunks are used again once every holder of one has let
// it go (the receiver's sink, once the chunk is written): the next chunk is
// read into memory that is mapped and warm, instead of a fresh allocation
// that faults in a page at a time.

#include "features/lan_share/domain/lan_protocol.h"

#include <QIODevice>

#include <deque>
#include <optional>

namespace parlowen {

class LanFrameReader {
public:
    // A body up to this size is allocated whole once its header is in; a
    // longer one grows with the bytes that arrive, so a hostile header cannot
    // make the reader allocate more than this ahead of the data.
    static constexpr qsizetype kWholeBodyLimit = LanProtocol::kChunkSize + 16;

    explicit LanFrameReader(quint32 maxFrameLength = LanFrameDecoder::kDefaultMaxFrameLength);

    // Takes from `device` what it holds, never more than the frame in
    // progress needs, and returns that frame once it is whole. After an error
    // nothing more is read: failed() is true and errorText() says why.
    std::optional<LanMessage> next(QIODevice& device);

    bool failed() const { return !m_error.isEmpty(); }
    const QString& errorText() const { return m_error; }
    // Bytes of an unfinished frame were taken (end of input now would cut a frame).
    bool hasPartialFrame() const { return m_headerBytes > 0; }

private:
    static constexpr int kHeaderSize = 5;
    // Bodies at least this long are chunk-sized and come from m_spare.
    static constexpr qsizetype kRecycledMin = 4096;
    // Chunk bodies handed out, oldest first, kept to be used again once free.
    static constexpr qsizetype kMaxSpare = 64;

    QByteArray newBody(qsizetype length);

    quint32 m_maxFrameLength;
    char m_header[kHeaderSize] = {};
    int m_headerBytes = 0;
    qsizetype m_bodyLength = 0;
    qsizetype m_bodyBytes = 0;
    QByteArray m_body;
    std::deque<QByteArray> m_spare;
    QString m_error;
};

} // namespace parlowen
