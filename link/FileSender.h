#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

// Sends a file's bytes through a link as they are: what the link has room for at a time,
// with at most kAhead bytes waiting in the link and at most kAhead handed over in one turn
// of the event loop, so that the window never waits on the device and no file sits in memory
// whole. The file is read ahead by a thread of its own, so that a file that is slow to
// read (a network share that stalls) never holds up the window either. Only a regular
// file is sent: a pipe or a device could keep the window waiting on its open.
class FileSender : public QObject {
    Q_OBJECT

public:
    // The most bytes of the file that wait in the link at any time.
    static constexpr qint64 kAhead = 64 * 1024;
    // The most bytes read ahead of what the link has taken.
    static constexpr qint64 kReadAhead = 4 * kAhead;

    // Why a file could not be read: the system's error number (0 when there is none) and
    // its own words, or that the path names no regular file.
    struct Failure {
        int error = 0;
        QString systemText;
        bool notAFile = false;
    };
    enum class End {
        Done,      // every byte of the file was handed over and the link has taken it
        Stopped,   // stop() was called
        LinkLost,  // linkLost() was called
        ReadError, // the file could not be read on; failure() says why
        Shrunk     // the file ended before its size at the start; what it had was sent
    };

    // write hands bytes to the link, which sends them in order after everything handed
    // before; queued tells how many bytes the link has not taken.
    FileSender(std::function<void(QByteArrayView)> write, std::function<qint64()> queued);
    ~FileSender() override;
    FileSender(const FileSender &) = delete;
    FileSender &operator=(const FileSender &) = delete;

    // Starts sending the file at path, from its start. A failure says why it cannot be
    // read; nothing is sent then, and what the last sending showed (its file, its size,
    // its end) stays as it was. A sending under way must have ended.
    std::optional<Failure> start(const QString &path);
    // The link has taken bytes: what it has room for is handed on in a turn of the event
    // loop of its own, not from within the link's notice. Ends the sending once the whole
    // file is taken.
    void linkTook();
    // Nothing more of the file is handed over; what the link holds still goes.
    void stop();
    // The link was lost: the sending ends.
    void linkLost();

    bool isActive() const { return m_reader != nullptr; }
    QString filePath() const { return m_path; }
    // The file's size at the start, or what was read of it when it grew meanwhile.
    qint64 fileSize() const { return m_size; }
    // Bytes of the file handed to the link, taken or not.
    qint64 handed() const { return m_given; }
    // Bytes of the file the link has taken, as far as known.
    qint64 sent() const;
    // How the last sending ended; nothing while one runs or before the first.
    std::optional<End> lastEnd() const { return m_end; }
    const Failure &failure() const { return m_failure; }

signals:
    // More of the file has gone.
    void progressed();
    // Emitted once for each sending that started.
    void ended(FileSender::End end);

private:
    struct Reader;
    // Hands on what the link has room for.
    void pump();
    // The reader has more bytes, or has ended.
    void readerNews();
    // What the link has taken of the bytes handed to it so far, and the same kept.
    qint64 takenNow() const;
    void noteTaken();
    void finish(End end);

    std::function<void(QByteArrayView)> m_write;
    std::function<qint64()> m_queued;
    std::shared_ptr<Reader> m_reader;
    QString m_path;
    qint64 m_size = 0;
    qint64 m_given = 0;
    // What the link had taken at its last notice: a lost link drops its queue, and a
    // look at it after the loss would count the dropped bytes as taken.
    qint64 m_taken = 0;
    qint64 m_sentAtEnd = 0;
    std::optional<End> m_end;
    Failure m_failure;
    // The next turn, when the last one stopped at its bound with room left in the link.
    QTimer m_nextTurn;
    QByteArray m_piece;
};
