/*
 * Times one send at a time: sent() ends any earlier wait, taken() starts the clock once nothing is
 * queued, and received() stores the elapsed time.
 */
#include "ReplyClock.h"

void ReplyClock::sent(qint64 nowNs, qint64 queued)
{
    closed();
    m_waiting = true;
    taken(nowNs, queued);
}

void ReplyClock::taken(qint64 nowNs, qint64 queued)
{
    // Only the first moment with nothing queued counts; later taken() calls leave the start alone.
    if (m_waiting && !m_startNs && queued == 0)
        m_startNs = nowNs;
}

void ReplyClock::received(qint64 nowNs)
{
    // Bytes read before the clock starts change nothing.
    if (!m_waiting || !m_startNs)
        return;
    m_replyNs = nowNs - *m_startNs;
    m_outcome = Outcome::Replied;
    m_waiting = false;
    m_startNs.reset();
}

void ReplyClock::closed()
{
    if (m_waiting)
        m_outcome = Outcome::NoReply;
    m_waiting = false;
    m_startNs.reset();
}

void ReplyClock::reset()
{
    m_outcome = Outcome::None;
    m_waiting = false;
    m_startNs.reset();
    m_replyNs = 0;
}
