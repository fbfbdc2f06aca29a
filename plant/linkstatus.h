#pragma once
#include <QString>
#include <cstdint>

namespace plant {

// What went wrong last, so the operator is told the cause, not a server's whole message.
enum class LinkError { None, Unreachable, Authentication, Tls, NotRegistered, Refused, Timeout, Password, Journal, Other };

struct LinkStatus {
    enum class State { Off, Connecting, Online, Offline };
    State state = State::Off;
    int64_t delivered_seq = 0; // every reading up to it has reached the server
    int64_t backlog = 0;       // readings in the journal not yet delivered
    LinkError error = LinkError::None;
    QString last_error;        // the server's or the library's words; never a secret
    QString last_delivery_utc;
};

// The operator's text for an error kind and the server's words.
QString describe(LinkError kind, const QString &detail);

} // namespace plant
