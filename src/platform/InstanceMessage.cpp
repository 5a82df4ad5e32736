/*
 * Builds and parses the messages of the single-instance channel. The encoders return whole frames,
 * while the decoders take a bare payload, which FrameReader first separates from its length as
 * bytes arrive. The first field of a payload names the format version and is compared before the
 * fields after it are interpreted. Decoding checks structure only, so a decoded request still has
 * to pass InstanceRequest::problem().
 */
#include "platform/InstanceMessage.h"

#include <QFile>
#include <QStringDecoder>
#include <QtEndian>

namespace {

using Problem = InstanceRequest::Problem;

const QByteArray formatField = QByteArrayLiteral("ostrani/1");
// Requests whose sender waits for the outcome, and the outcomes.
const QByteArray outcomeFormatField = QByteArrayLiteral("ostrani/2");
const QByteArray formatPrefix = QByteArrayLiteral("ostrani/");
const QByteArray acceptedField = QByteArrayLiteral("accepted");
const QByteArray refusedField = QByteArrayLiteral("refused");
const QByteArray doneField = QByteArrayLiteral("done");
const QByteArray failedField = QByteArrayLiteral("failed");
const QByteArray stoppedField = QByteArrayLiteral("stopped");
constexpr qsizetype headerSize = 4;

// Puts the length in front, not counting the four length bytes themselves. An accepting reply has
// 10 + 9 = 19 payload bytes with its NULs, so its frame starts 00 00 00 13 (hexadecimal) and is 23
// bytes long.
QByteArray frame(const QByteArray &payload)
{
    QByteArray bytes(headerSize, '\0');
    qToBigEndian(quint32(payload.size()), bytes.data());
    return bytes + payload;
}

// The NUL-ended fields of a payload; nothing when the last one is not ended.
std::optional<QList<QByteArray>> fieldsOf(const QByteArray &payload)
{
    if (payload.isEmpty() || !payload.endsWith('\0'))
        return std::nullopt;
    // Dropping the final NUL first keeps split() from adding an empty field that was never sent. A
    // last field that really is empty survives: "open", NUL, NUL gives "open" and "".
    return payload.chopped(1).split('\0');
}

std::optional<QString> strictUtf8(const QByteArray &bytes)
{
    // Stateless makes a character cut off at the end of the bytes an error, instead of being held
    // back for a next call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

std::optional<InstanceRequest::Verb> verbNamed(const QByteArray &name)
{
    using Verb = InstanceRequest::Verb;
    // Matches against the same verbName() that encodeRequest() writes, so both directions share
    // one spelling. A new verb must be added to this list too, or it decodes as unknownVerb.
    for (Verb verb : {Verb::open, Verb::reopen, Verb::service, Verb::serviceFailure}) {
        if (name == InstanceRequest::verbName(verb).toLatin1())
            return verb;
    }
    return std::nullopt;
}

} // namespace

namespace InstanceMessage {

QByteArray encodeRequest(const InstanceRequest &request, bool awaitsOutcome)
{
    QByteArray payload = (awaitsOutcome ? outcomeFormatField : formatField) + '\0';
    payload += InstanceRequest::verbName(request.verb).toLatin1() + '\0';
    if (request.verb == InstanceRequest::Verb::service)
        payload += request.serviceAction.toUtf8() + '\0';
    if (request.verb == InstanceRequest::Verb::serviceFailure)
        payload += request.failure.toUtf8() + '\0';
    // Written even when empty, because decodeRequest() takes the field at this position as the
    // token and would otherwise read the first path as one.
    payload += request.activationToken.toLatin1() + '\0';
    for (const QString &path : request.paths) {
        payload += QFile::encodeName(path) + '\0';
        // Checked after every path, so an oversized selection stops early with an empty result
        // that callers must not send.
        if (payload.size() > qsizetype(maximumPayloadSize))
            return {};
    }
    return frame(payload);
}

DecodedRequest decodeRequest(const QByteArray &payload)
{
    DecodedRequest decoded;
    if (payload.size() > qsizetype(maximumPayloadSize)) {
        decoded.problem = Problem::tooLarge;
        return decoded;
    }
    const std::optional<QList<QByteArray>> fields = fieldsOf(payload);
    // Set in advance so that each early return below reports malformed unless it names something
    // more precise. The fields read up to then stay in the result, so check `problem` before using
    // the request.
    decoded.problem = Problem::malformed;
    if (!fields || fields->size() < 2)
        return decoded;
    // Known before the verb is looked up, so it is also set for a version 2 request whose verb
    // turns out to be unknown.
    decoded.awaitsOutcome = fields->at(0) == outcomeFormatField;
    if (fields->at(0) != formatField && !decoded.awaitsOutcome) {
        // "ostrani/3" is reported as an unsupported version, whereas a first field without the
        // prefix is merely malformed.
        if (fields->at(0).startsWith(formatPrefix))
            decoded.problem = Problem::unsupportedVersion;
        return decoded;
    }
    const std::optional<InstanceRequest::Verb> verb = verbNamed(fields->at(1));
    if (!verb) {
        decoded.problem = Problem::unknownVerb;
        return decoded;
    }
    decoded.request.verb = *verb;
    // Index of the next unread field, after version and verb. For "open" the token is field 2 and
    // paths start at 3; a service action or failure text takes field 2 and moves both up by one.
    qsizetype next = 2;
    if (*verb == InstanceRequest::Verb::service) {
        if (next >= fields->size())
            return decoded;
        const std::optional<QString> action = strictUtf8(fields->at(next++));
        if (!action)
            return decoded;
        decoded.request.serviceAction = *action;
    }
    if (*verb == InstanceRequest::Verb::serviceFailure) {
        if (next >= fields->size())
            return decoded;
        const QByteArray &bytes = fields->at(next++);
        const std::optional<QString> failure = strictUtf8(bytes);
        // Measured in bytes as received, the same measure problem() applies to the text converted
        // to UTF-8.
        if (!failure || bytes.size() > InstanceRequest::maximumFailureSize)
            return decoded;
        decoded.request.failure = *failure;
    }
    if (next >= fields->size())
        return decoded;
    // Latin-1 accepts any byte, so this step cannot fail; the limit to printable ASCII is left to
    // problem().
    decoded.request.activationToken = QString::fromLatin1(fields->at(next++));
    for (; next < fields->size(); ++next) {
        const QByteArray &bytes = fields->at(next);
        if (bytes.isEmpty() || bytes.size() > maximumPathSize)
            return decoded;
        const std::optional<QString> path = strictUtf8(bytes);
        if (!path)
            return decoded;
        decoded.request.paths.append(*path);
    }
    decoded.problem = Problem::none;
    return decoded;
}

QByteArray encodeReply(bool accepted)
{
    // Carries the version 1 field whatever version the request had; decodeReply() accepts no
    // other.
    return frame(formatField + '\0' + (accepted ? acceptedField : refusedField) + '\0');
}

std::optional<bool> decodeReply(const QByteArray &payload)
{
    const std::optional<QList<QByteArray>> fields = fieldsOf(payload);
    // Exactly two fields: a reply with anything appended is no reply, rather than an acceptance
    // with extras.
    if (!fields || fields->size() != 2 || fields->at(0) != formatField)
        return std::nullopt;
    if (fields->at(1) == acceptedField)
        return true;
    if (fields->at(1) == refusedField)
        return false;
    return std::nullopt;
}

QByteArray encodeOutcome(const RequestOutcome &outcome)
{
    QByteArray payload = outcomeFormatField + '\0';
    switch (outcome.kind) {
    case RequestOutcome::Kind::done:
        payload += doneField + '\0';
        break;
    case RequestOutcome::Kind::failed:
        // Whole characters: a message names at most a file or two.
        payload += failedField + '\0' + outcome.message.left(1024).toUtf8() + '\0';
        break;
    case RequestOutcome::Kind::stopped:
        payload += stoppedField + '\0';
        break;
    }
    return frame(payload);
}

std::optional<RequestOutcome> decodeOutcome(const QByteArray &payload)
{
    const std::optional<QList<QByteArray>> fields = fieldsOf(payload);
    if (!fields || fields->size() < 2 || fields->at(0) != outcomeFormatField)
        return std::nullopt;
    const QByteArray &kind = fields->at(1);
    if (fields->size() == 2 && kind == doneField)
        return RequestOutcome{RequestOutcome::Kind::done};
    if (fields->size() == 2 && kind == stoppedField)
        return RequestOutcome{RequestOutcome::Kind::stopped};
    // Only a failure has a third field, and it must hold text. "done" or "stopped" with a message
    // ends here as well, since the two-field tests above did not match.
    if (fields->size() != 3 || kind != failedField || fields->at(2).isEmpty())
        return std::nullopt;
    const std::optional<QString> message = strictUtf8(fields->at(2));
    if (!message)
        return std::nullopt;
    return RequestOutcome{RequestOutcome::Kind::failed, *message};
}

// Counts towards the length field first and the payload only afterwards, so a reader has to ask
// again after each append(). With three header bytes held it answers 1, and once a length of 19 is
// read it answers 19.
qsizetype FrameReader::missing() const
{
    if (m_state != State::incomplete)
        return 0;
    if (m_header.size() < headerSize)
        return headerSize - m_header.size();
    return qsizetype(m_expected) - m_payload.size();
}

FrameReader::State FrameReader::append(const QByteArray &bytes)
{
    // An empty read changes nothing; without this test it would turn a complete frame malformed
    // just below.
    if (bytes.isEmpty())
        return m_state;
    if (m_state == State::complete) {
        m_state = State::malformed;
        return m_state;
    }
    if (m_state != State::incomplete)
        return m_state;
    qsizetype used = 0;
    if (m_header.size() < headerSize) {
        // The length may arrive in pieces, so only the bytes it still lacks are taken and the rest
        // of the chunk is left for the payload.
        used = std::min(headerSize - m_header.size(), bytes.size());
        m_header += bytes.left(used);
        if (m_header.size() < headerSize)
            return m_state;
        m_expected = qFromBigEndian<quint32>(m_header.constData());
        if (m_expected == 0) {
            m_state = State::malformed;
            return m_state;
        }
        // Tested as soon as the length is known, so no payload byte is stored for a frame over the
        // limit.
        if (m_expected > maximumPayloadSize) {
            m_state = State::tooLarge;
            return m_state;
        }
    }
    const qsizetype wanted = qsizetype(m_expected) - m_payload.size();
    const qsizetype available = bytes.size() - used;
    // Never stores more than the announced length. With 15 of 19 bytes held and 6 arriving, 4 are
    // kept and the 2 left over make the frame malformed, although its payload is full.
    m_payload += bytes.mid(used, std::min(wanted, available));
    if (available > wanted)
        m_state = State::malformed;
    else if (m_payload.size() == qsizetype(m_expected))
        m_state = State::complete;
    return m_state;
}

} // namespace InstanceMessage
