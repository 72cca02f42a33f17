#pragma once

// The far end of a link worked by a thread of its own, so that it answers and drains
// while the window's event loop runs in the test's thread:
//
//   FarEnd device(peer.masterFd(), 20);   // answers every CR with "OK\r" after 20 ms
//   FarEnd server(raw.takeClient(), -1);  // never answers; keeps what it reads
//   device.setReading(false);             // stops reading for a while

#include "peers.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDeadlineTimer>

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

class FarEnd {
public:
    // What it answers.
    static constexpr QByteArrayView kAnswer = "OK\r";

    // fd is a non-blocking descriptor: a pseudo-terminal's controller side or a TCP
    // connection, which stays the caller's. answerAfterMs < 0: it never answers. The
    // thread ends at the destruction, or after lifeMs.
    FarEnd(int fd, int answerAfterMs, int lifeMs) : m_fd(fd), m_answerAfterMs(answerAfterMs)
    {
        m_thread = std::thread([this, lifeMs] { run(lifeMs); });
    }
    ~FarEnd()
    {
        m_stop = true;
        m_thread.join();
    }
    FarEnd(const FarEnd &) = delete;
    FarEnd &operator=(const FarEnd &) = delete;

    void setReading(bool reading) { m_reading = reading; }
    // Whether it keeps what it reads; counting goes on either way.
    void setKeeping(bool keeping) { m_keeping = keeping; }
    qint64 receivedCount() const { return m_count; }
    QByteArray received() const
    {
        std::lock_guard lock(m_mutex);
        return m_received;
    }

private:
    void run(int lifeMs)
    {
        const QDeadlineTimer deadline(lifeMs);
        constexpr int kLookMs = 10;
        char chunk[64 * 1024];
        while (!m_stop && !deadline.hasExpired()) {
            pollfd in{m_fd, POLLIN, 0};
            if (!m_reading || ::poll(&in, 1, kLookMs) <= 0) {
                ::poll(nullptr, 0, peers::kNapMs);
                continue;
            }
            const ssize_t n = ::read(m_fd, chunk, sizeof chunk);
            if (n <= 0)
                continue;
            if (m_keeping) {
                std::lock_guard lock(m_mutex);
                m_received.append(chunk, n);
            }
            m_count += n;
            if (m_answerAfterMs >= 0 && std::memchr(chunk, '\r', size_t(n))) {
                std::this_thread::sleep_for(std::chrono::milliseconds(m_answerAfterMs));
                (void)::write(m_fd, kAnswer.data(), size_t(kAnswer.size()));
            }
        }
    }

    int m_fd;
    int m_answerAfterMs;
    std::atomic<bool> m_stop = false;
    std::atomic<bool> m_reading = true;
    std::atomic<bool> m_keeping = true;
    std::atomic<qint64> m_count = 0;
    mutable std::mutex m_mutex;
    QByteArray m_received;
    std::thread m_thread;
};
