#pragma once

#include <QByteArrayView>
#include <QFile>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <optional>

// Sends a file's bytes through a link as they are: what the link has room for at a time,
// with at most kAhead bytes waiting in the link and at most kAhead handed over in one turn
// of the event loop, so that the window never waits on the device and no file sits in memory
// whole. Only a regular file is sent: a pipe or a device could keep the window waiting
// on its open or its reads.
class FileSender : public QObject {
    Q_OBJECT

public:
    // The most bytes of the file that wait in the link at any time.
    static constexpr qint64 kAhead = 64 * 1024;

    // Why a file could not be read: the system's error number (0 when there is none) and
    // its own words, or that the path names no regular file.
    struct Failure {
        int error = 0;
        QString systemText;
        bool notAFile = false;
    };
    enum class End {
        Done,     // every byte of the file was handed over and the link has taken it
        Stopped,  // stop() was called
        LinkLost, // linkLost() was called
        ReadError // the file could not be read on; failure() says why
    };

    // write hands bytes to the link, which sends them in order after everything handed
    // before; queued tells how many bytes the link has not taken.
    FileSender(std::function<void(QByteArrayView)> write, std::function<qint64()> queued);

    // Starts sending the file at path, from its start. A failure says why it cannot be
    // read; nothing is sent then. A sending under way must have ended.
    std::optional<Failure> start(const QString &path);
    // The link has taken bytes: what it has room for is handed on in a turn of the event
    // loop of its own, not from within the link's notice. Ends the sending once the whole
    // file is taken.
    void linkTook();
    // Nothing more of the file is handed over; what the link holds still goes.
    void stop();
    // The link was lost: the sending ends.
    void linkLost();

    bool isActive() const { return m_file.isOpen(); }
    QString filePath() const { return m_path; }
    qint64 fileSize() const { return m_size; }
    // Bytes of the file the link has taken, as far as known.
    qint64 sent() const;
    const Failure &failure() const { return m_failure; }

signals:
    // More of the file has gone.
    void progressed();
    void ended(FileSender::End end);

private:
    // Hands on what the link has room for.
    void pump();
    void finish(End end);

    std::function<void(QByteArrayView)> m_write;
    std::function<qint64()> m_queued;
    QFile m_file;
    QString m_path;
    qint64 m_size = 0;
    qint64 m_given = 0;
    qint64 m_sentAtEnd = 0;
    bool m_atEnd = false;
    Failure m_failure;
    // The next turn, when the last one stopped at its bound with room left in the link.
    QTimer m_nextTurn;
    QByteArray m_piece;
};
