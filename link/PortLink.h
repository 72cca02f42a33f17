#pragma once

#include "Block.h"
#include "LinkParams.h"
#include "LinkRead.h"
#include "OpenResult.h"

#include <QByteArrayView>
#include <QObject>

#include <functional>
#include <memory>

// The longest a TCP open waits for its connection unless told otherwise, in milliseconds.
constexpr int kConnectTimeoutMs = 21000;

// The one serial or TCP link of the window. Everything runs on the GUI thread.
class PortLink : public QObject {
    Q_OBJECT

public:
    PortLink();
    ~PortLink() override;
    PortLink(const PortLink &) = delete;
    PortLink &operator=(const PortLink &) = delete;

    // Opens the link that params.kind names, closing any link still open first. A serial
    // device that another process holds open, a mode string that does not read, or a line
    // setting the device refuses fails the open. A TCP open waits until connected, refused
    // or timed out (connectTimeout()); the event loop runs meanwhile, with the user's
    // input held back. The result says why an open failed.
    OpenResult OpenPort(const LinkParams &params);
    // Gives up the open under way, from an event handler that runs during its wait: it
    // fails at once as Cancelled. An open that starts later is not affected.
    void cancelOpen();
    // Closes the open link; does nothing when none is open. What a serial device's driver
    // holds to send goes first, for as long as it takes at the line's speed within about
    // a second. Returns the count of bytes announced as taken that the close dropped.
    qint64 ClosePort();
    // Sends a block of at most kBlockSize bytes without waiting. Returns how many bytes the
    // device or the socket took at once; the rest follows in order as it takes them, each
    // hand-over announced by bytesWritten. A longer block is refused whole, and nothing is
    // taken when no usable link is open.
    qsizetype WritePort(QByteArrayView bytes);
    // The same for a stream's bytes, any count: a file sent through the link, handed over
    // in large pieces so that each costs one system call.
    qsizetype WriteStream(QByteArrayView bytes);
    // Bytes handed to WritePort that the device or the socket has not taken yet.
    qint64 bytesToWrite() const;
    // Takes everything queued without waiting, at most capacity bytes, into buffer.
    // Returns the count; 0 when nothing arrived, the link failed or no link is open.
    qsizetype ReadAvailable(char *buffer, qsizetype capacity);
    // Called from the event loop whenever bytes may be waiting: the serial port's or the
    // socket's own ready-read notification, and once more after a lost serial device
    // left bytes behind. Nothing runs while nothing arrives.
    void setReadyReadHandler(std::function<void()> handler);

    // True while an open link has lost its far end: the serial device has vanished or the
    // TCP peer has gone. A lost serial link watches its port and opens the device again,
    // with the same mode, once it has been back and free of other programs for a second;
    // what came before the loss is still delivered first. A lost TCP link stays lost until
    // it is closed.
    bool isLost() const;

    // The longest every TCP open of the process waits for its connection, in milliseconds.
    static int connectTimeout();
    static void setConnectTimeout(int milliseconds);

signals:
    void lostChanged(bool lost);
    // Bytes of earlier writes that the device or the socket took since.
    void bytesWritten(qint64 count);
    // A lost serial link has looked whether its device is back and free.
    void lookedForDevice();

private:
    struct Private;
    std::unique_ptr<Private> d;
};
