// The LAN frame decoder on hostile bytes: split anywhere it decodes the same
// messages as in one piece, never passes its cap, and what it emits written
// back as frames is exactly the input it consumed. Message bodies go through
// the JSON reader, which may refuse them but must not crash.

#include "fuzz_support.h"

#include "features/lan_share/domain/lan_protocol.h"
#include "core/errors/app_error.h"

using namespace parlowen;

namespace {

struct Decoded {
    QList<LanMessage> messages;
    QString error;
    bool partial = false;
};

Decoded decode(quint32 cap, const QByteArray& input, qsizetype piece)
{
    LanFrameDecoder decoder(cap);
    Decoded out;
    for (qsizetype at = 0; at < input.size(); at += piece)
        out.messages += decoder.feed(QByteArrayView(input).sliced(at, qMin(piece, input.size() - at)));
    out.error = decoder.errorText();
    out.partial = decoder.hasPartialFrame();
    return out;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::quietLogs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    // Byte 0 picks the cap (0: the protocol's), byte 1 the size of the pieces.
    const quint32 cap = data[0] == 0 ? LanFrameDecoder::kDefaultMaxFrameLength : quint32(data[0]) * 16;
    const qsizetype piece = qsizetype(data[1]) + 1;
    const QByteArray input = fuzz::bytes(data + 2, size - 2);

    const Decoded whole = decode(cap, input, qMax<qsizetype>(input.size(), 1));
    const Decoded split = decode(cap, input, piece);
    if (whole.messages != split.messages || whole.error != split.error)
        fuzz::fail("split input decodes differently");
    if (whole.error.isEmpty() && whole.partial != split.partial)
        fuzz::fail("split input leaves a different partial frame");

    QByteArray again;
    for (const LanMessage& message : whole.messages) {
        if (quint64(message.payload.size()) + 1 > cap)
            fuzz::fail("message over the cap");
        again += LanProtocol::frame(message.type, message.payload);
        try {
            const Json body = message.json();
            if (!body.is_object())
                fuzz::fail("json() gave a non-object");
        } catch (const AppError&) {}
    }
    if (!input.startsWith(again))
        fuzz::fail("re-encoded messages differ from the input");
    if (whole.error.isEmpty() && !whole.partial && again != input)
        fuzz::fail("complete input not fully decoded");
    return 0;
}
