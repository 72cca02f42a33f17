#pragma once

#include <QtGlobal>

#include <optional>

// The device's reply time: from the moment the link has taken the last byte of a send to
// the moment the first byte after it is read. Times are nanoseconds on one steady clock.
// Bytes that arrive while the send is still going out do not stop the clock: they came
// before the device could have had the whole send.
class ReplyClock {
public:
    // How the last send that is over ended.
    enum class Outcome {
        None,    // nothing sent yet, or the clock was reset
        Replied, // replyNs() holds its reply time
        NoReply, // another send, or the close, came before any reply to it
    };

    // A send was handed to the link; queued bytes are still to go. A send still waiting
    // is over, with no reply.
    void sent(qint64 nowNs, qint64 queued);
    // The link has taken bytes; queued are still to go.
    void taken(qint64 nowNs, qint64 queued);
    // Bytes were read.
    void received(qint64 nowNs);
    // The link closed: a send still waiting got no reply.
    void closed();
    // Forgets every send (a new link).
    void reset();

    Outcome outcome() const { return m_outcome; }
    qint64 replyNs() const { return m_replyNs; }
    // A send waits for its reply.
    bool waiting() const { return m_waiting; }

private:
    Outcome m_outcome = Outcome::None;
    bool m_waiting = false;
    // While waiting: the moment the last byte was taken, none while it is still going out.
    std::optional<qint64> m_startNs;
    qint64 m_replyNs = 0;
};
