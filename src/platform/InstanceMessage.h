#pragma once

#include "platform/InstanceRequest.h"

#include <QByteArray>

#include <optional>

// The wire format of the single-instance channel, versions 1 and 2.
//
// Every message is one frame: the payload's length as a 32-bit big-endian
// number (1 to maximumPayloadSize), then the payload. A payload is a list of
// fields, each ended by a NUL byte:
//   request: "ostrani/1" or "ostrani/2", the verb ("open", "reopen",
//            "service" or "service-failure"), for "service" the action name,
//            for "service-failure" the message (UTF-8), the activation token
//            (possibly empty), then one field per path (UTF-8, 1 to 4095
//            bytes);
//   reply:   "ostrani/1", then "accepted" or "refused";
//   outcome: "ostrani/2", then "done", "failed" followed by the message
//            (UTF-8), or "stopped".
// "accepted" means the running process took the request, never that any
// file has been opened. A connection carries one request and its reply; a
// version 2 request is answered, once accepted, by a second frame, its
// outcome, when the running process has ended it. A process that knows only
// version 1 refuses a version 2 request: the sender then asks again in
// version 1 and learns nothing of the outcome.
namespace InstanceMessage {

constexpr quint32 maximumPayloadSize = 4 * 1024 * 1024;
constexpr qsizetype maximumPathSize = 4095;

// The request as one frame, of version 2 when the sender waits for its
// outcome. The request must have no problem() other than a bad path; the
// frame is empty when it does not fit in maximumPayloadSize.
QByteArray encodeRequest(const InstanceRequest &request, bool awaitsOutcome = false);

struct DecodedRequest
{
    InstanceRequest request;
    // A version 2 request: its sender waits for the outcome.
    bool awaitsOutcome = false;
    // none, malformed, unsupportedVersion, unknownVerb or tooLarge (the
    // structure only: paths, counts and actions are left to problem()).
    InstanceRequest::Problem problem = InstanceRequest::Problem::none;
};
// Reads the payload of a request frame. Refuses anything the format does
// not allow: a missing final NUL, an empty or over-long path, text that is
// not UTF-8, a token or action field where none belongs.
DecodedRequest decodeRequest(const QByteArray &payload);

QByteArray encodeReply(bool accepted);
// True for "accepted", false for "refused", nothing for anything else.
std::optional<bool> decodeReply(const QByteArray &payload);

QByteArray encodeOutcome(const RequestOutcome &outcome);
// Nothing for a payload that is not an outcome (a failure without a
// message, text that is not UTF-8, ...).
std::optional<RequestOutcome> decodeOutcome(const QByteArray &payload);

// Collects the bytes of one frame as they arrive.
class FrameReader
{
public:
    enum class State {
        incomplete,
        complete,  // payload() holds the whole payload
        tooLarge,  // the length field is over maximumPayloadSize
        malformed, // a length of 0, or bytes after the frame
    };

    // Adds bytes that arrived; answers the state after them. Once the state
    // is not incomplete, further bytes only make a complete frame malformed.
    State append(const QByteArray &bytes);
    State state() const { return m_state; }
    // How many more bytes the frame needs (0 once it is not incomplete), so
    // that a reader takes no byte of the next frame.
    qsizetype missing() const;
    const QByteArray &payload() const { return m_payload; }

private:
    QByteArray m_header;
    QByteArray m_payload;
    quint32 m_expected = 0;
    State m_state = State::incomplete;
};

} // namespace InstanceMessage
