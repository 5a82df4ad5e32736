// libFuzzer target: the single-instance channel's reader on arbitrary bytes,
// delivered in pieces as a connection would. Every input must end in a
// refusal or in a request that survives being written and read again; a
// frame is never taken over its size limit.

#include "platform/InstanceMessage.h"

#include <QByteArray>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using State = InstanceMessage::FrameReader::State;
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    // The first byte cuts the rest into two deliveries.
    const qsizetype cut = bytes.isEmpty() ? 0 : qsizetype(uint8_t(bytes[0])) % bytes.size();
    InstanceMessage::FrameReader reader;
    reader.append(bytes.mid(1, cut));
    reader.append(bytes.mid(1 + cut));
    if (reader.state() != State::complete)
        return 0;
    if (reader.payload().size() > qsizetype(InstanceMessage::maximumPayloadSize))
        std::abort();
    InstanceMessage::decodeReply(reader.payload());
    const InstanceMessage::DecodedRequest decoded = InstanceMessage::decodeRequest(reader.payload());
    if (decoded.problem != InstanceRequest::Problem::none)
        return 0;
    InstanceMessage::FrameReader again;
    if (again.append(InstanceMessage::encodeRequest(decoded.request)) != State::complete)
        std::abort();
    const InstanceMessage::DecodedRequest reread = InstanceMessage::decodeRequest(again.payload());
    if (reread.problem != InstanceRequest::Problem::none || !(reread.request == decoded.request))
        std::abort();
    return 0;
}
