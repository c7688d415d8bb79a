#include "features/lan_share/data/lan_frame_reader.h"

#include <algorithm>
#include <atomic>

namespace parlowen {

LanFrameReader::LanFrameReader(quint32 maxFrameLength)
    : m_maxFrameLength(maxFrameLength)
{}

QByteArray LanFrameReader::newBody(qsizetype length)
{
    if (length < kRecycledMin || length > kWholeBodyLimit)
        return QByteArray(length, Qt::Uninitialized);
    // Chunks are let go in the order they came, so the oldest is the one
    // to look at. Only this reader holds it once it is detached.
    if (!m_spare.empty() && m_spare.front().isDetached()) {
        // What its last holder did with it comes before the new bytes.
        std::atomic_thread_fence(std::memory_order_acquire);
        QByteArray body = std::move(m_spare.front());
        m_spare.pop_front();
        body.resize(length);
        return body;
    }
    if (qsizetype(m_spare.size()) >= kMaxSpare)
        m_spare.pop_front();
    QByteArray body;
    body.reserve(kWholeBodyLimit);
    body.resize(length);
    return body;
}

std::optional<LanMessage> LanFrameReader::next(QIODevice& device)
{
    if (failed())
        return std::nullopt;
    if (m_headerBytes < kHeaderSize) {
        const qint64 got = device.read(m_header + m_headerBytes, kHeaderSize - m_headerBytes);
        if (got <= 0)
            return std::nullopt;
        m_headerBytes += int(got);
        // The length alone is enough to refuse a frame, as the decoder does.
        if (m_headerBytes >= 4) {
            const quint32 length = LanProtocol::frameLength(m_header);
            m_error = LanProtocol::frameLengthError(length, m_maxFrameLength);
            if (failed()) {
                m_headerBytes = 0;
                return std::nullopt;
            }
            m_bodyLength = qsizetype(length) - 1;
        }
        if (m_headerBytes < kHeaderSize)
            return std::nullopt;
        m_bodyBytes = 0;
        m_body = m_bodyLength <= kWholeBodyLimit ? newBody(m_bodyLength) : QByteArray();
    }
    while (m_bodyBytes < m_bodyLength) {
        const qint64 available = device.bytesAvailable();
        if (available <= 0)
            return std::nullopt;
        const qsizetype take = qsizetype(std::min<qint64>(available, m_bodyLength - m_bodyBytes));
        if (m_body.size() < m_bodyBytes + take)
            m_body.resize(m_bodyBytes + take);
        const qint64 got = device.read(m_body.data() + m_bodyBytes, take);
        if (got <= 0) {
            m_body.resize(m_bodyBytes);
            return std::nullopt;
        }
        m_bodyBytes += qsizetype(got);
    }
    LanMessage message;
    message.type = quint8(m_header[4]);
    if (m_body.size() != m_bodyLength)
        m_body.resize(m_bodyLength);
    // Kept (shared, not copied) to be used again once the message's holders are done.
    if (m_bodyLength >= kRecycledMin && m_bodyLength <= kWholeBodyLimit)
        m_spare.push_back(m_body);
    message.payload = std::move(m_body);
    m_body = QByteArray();
    m_headerBytes = 0;
    m_bodyLength = 0;
    m_bodyBytes = 0;
    return message;
}

} // namespace parlowen
