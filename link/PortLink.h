#pragma once

#include "LinkParams.h"

#include <QByteArrayView>

#include <memory>

// Bytes in one block: the most one poll delivers and the most one write takes.
constexpr qsizetype kBlockSize = 1024;

// The one serial or TCP link of the window. Everything runs on the GUI thread.
class PortLink {
public:
    PortLink();
    ~PortLink();
    PortLink(const PortLink &) = delete;
    PortLink &operator=(const PortLink &) = delete;

    // Opens the link that params.kind names, closing any link still open first. A TCP
    // open blocks until connected, refused or timed out (at most 21 s). True when the
    // link is open.
    bool OpenPort(const LinkParams &params);
    // Closes the open link; does nothing when none is open.
    void ClosePort();
    // Sends a block of at most kBlockSize bytes at once. A longer block is refused whole,
    // and nothing happens when no usable link is open.
    void WritePort(QByteArrayView bytes);
    // Takes what is queued without waiting, at most kBlockSize bytes, into buffer
    // (kBlockSize bytes long). Returns the count; 0 when nothing arrived, the link
    // failed or no link is open.
    int ReadPort(char *buffer);

private:
    struct Private;
    std::unique_ptr<Private> d;
};
