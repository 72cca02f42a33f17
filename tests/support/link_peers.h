#pragma once

// The far ends of a link that a test meets alike on both systems.
//
//   SerialPeer device;                    // a device the link opens as device.portName()
//   QVERIFY(device.isValid());
//   device.send("ping");                  // bytes the device sends to the link
//   QTRY_COMPARE(device.received(), QByteArray("pong"));
//   QVERIFY(device.unplug());             // the device vanishes, and its name with it
//   QVERIFY(device.plugIn());             // a device is back under the same name
//
//   SilentServer silent;                  // a TCP port on 127.0.0.1 that never answers
//
// On Linux the device is a pseudo-terminal under a name of its own. On Windows it is the
// COM port (LINTARO_TEST_LINK_PORT) that scripts/test-windows.sh bridges to a
// pseudo-terminal outside Wine; the runner takes it away and back on the test's signal.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <memory>
#include <optional>

class SerialPeer {
public:
    // Plugs a device in.
    SerialPeer();
    ~SerialPeer();
    SerialPeer(const SerialPeer &) = delete;
    SerialPeer &operator=(const SerialPeer &) = delete;

    // False when there is no device (on Windows: no COM port and bridge given).
    bool isValid() const;
    // The name the user types to reach the device.
    QString portName() const;
    // Whether the device can be taken away and brought back here.
    bool canUnplug() const;

    // Sends bytes to whoever has the device open.
    bool send(QByteArrayView bytes);
    // Everything the link has written to the device since it was plugged in.
    QByteArray received();

    // The device and its name vanish; whoever has it open loses it.
    bool unplug();
    // A device comes back under the same name, with nothing received yet.
    bool plugIn();

    // The line as the device holds it while no link has it open.
    struct Line {
        int baudRate = 0;
        bool twoStopBits = false;
    };
    std::optional<Line> heldLine();

    // A name of the system's form that no device has, and a device that is no serial port.
    static QString absentPortName();
    static QString notSerialPortName();

private:
    struct Private;
    std::unique_ptr<Private> d;
};

// A TCP server on 127.0.0.1 that never answers: its accept queue is full, so every further
// connection request waits as for a host that is not there. The retries stay on the
// loopback interface.
class SilentServer {
public:
    SilentServer();
    ~SilentServer();
    SilentServer(const SilentServer &) = delete;
    SilentServer &operator=(const SilentServer &) = delete;

    bool isValid() const { return m_port != 0; }
    quint16 port() const { return m_port; }

private:
    qintptr m_listener = -1;
    qintptr m_filler = -1;
    quint16 m_port = 0;
};
