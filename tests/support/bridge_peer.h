#pragma once

// The far end of the serial device that scripts/test-windows.sh maps to a COM port under
// Wine: the runner bridges the pseudo-terminal behind the port to a TCP port on
// 127.0.0.1 (LINTARO_TEST_PEER_PORT), so the peer runs outside the process under test.
// The bridge makes the pseudo-terminal when it starts and takes it away when its peer's
// connection closes; it starts again at once unless the test has created the file "lose"
// in LINTARO_TEST_SIGNAL_DIR, and then waits for the file "restore".

#include <QByteArray>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QTcpSocket>
#include <QtTest>

class BridgePeer {
public:
    // The longest open() waits for the bridge, in milliseconds.
    static constexpr int kWaitMs = 30000;

    static quint16 port() { return quint16(qEnvironmentVariableIntValue("LINTARO_TEST_PEER_PORT")); }

    // Connects to the bridge. This also waits for it to have made the pseudo-terminal, so
    // a test opens its peer before its link.
    bool open()
    {
        QElapsedTimer waited;
        waited.start();
        while (port() != 0 && waited.elapsed() < kWaitMs) {
            m_socket.connectToHost(QHostAddress::LocalHost, port());
            if (m_socket.waitForConnected(kWaitMs))
                return true;
            m_socket.abort();
            QTest::qWait(50);
        }
        return false;
    }
    void send(const QByteArray &bytes)
    {
        m_socket.write(bytes);
        m_socket.flush();
    }
    // Everything received since the peer opened.
    QByteArray received()
    {
        m_received += m_socket.readAll();
        return m_received;
    }

private:
    QTcpSocket m_socket;
    QByteArray m_received;
};
