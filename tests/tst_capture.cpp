// The capture writer and the timestamped log line, without a window.
#include "CaptureLog.h"
#include "capture_log.h"
#include "files.h"
#include "CaptureWriter.h"
#include "ReceiveModel.h"

#include <QFile>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include "fifo_peer.h"
#endif

namespace {

const QDateTime kNoon(QDate(2026, 3, 1), QTime(12, 5, 9, 47));
// When a pipe's own reader steps in for a capture that waits on it, in milliseconds: well
// after every bounded wait of the writer, so a writer that waits without bound fails the
// test instead of hanging it.
constexpr int kRescueMs = 20000;

// Stops the capture and waits for its thread to finish with the file; how it ended.
CaptureFailure stopAndFinish(CaptureWriter &writer)
{
    if (!writer.isActive())
        return {};
    QSignalSpy ended(&writer, &CaptureWriter::ended);
    writer.stop();
    if (!ended.wait(kRescueMs))
        return {CaptureFailure::Cause::Unfinished, 0, {}, 0};
    return ended[0][1].value<CaptureFailure>();
}
// The longest the bytes may take through a pipe that is read, in milliseconds.
constexpr int kPipeTimeoutMs = 10000;

#ifndef Q_OS_WIN
// A capture to a pipe whose reader takes nothing yet: count random bytes handed to it,
// and the capture stopped once the pipe took some, so the writer's thread has the rest.
// With rescue, a reader comes after kRescueMs should the writer never let go.
struct StoppedPipeCapture {
    FifoPeer fifo;
    CaptureWriter writer;
    QSignalSpy ended{&writer, &CaptureWriter::ended};
    QByteArray sent;

    bool stopAfterSome(qsizetype count, quint32 seed, bool rescue)
    {
        if (!fifo.isValid() || !fifo.openReader())
            return false;
        if (rescue)
            fifo.rescueAfter(kRescueMs);
        sent = randomBytes(count, seed);
        if (writer.start(fifo.path(), CaptureFormat::Raw, false).failed())
            return false;
        writer.add(sent.constData(), sent.size());
        if (!QTest::qWaitFor([this] { return writer.size() > 0; }))
            return false;
        writer.stop();
        return true;
    }
};
#endif

} // namespace

class tst_Capture : public QObject {
    Q_OBJECT

private slots:
    void logLine_data();
    void logLine();
    void logLineOfEveryByte();
    void rawKeepsEveryByte();
    void logKeepsEveryRead();
    void appendOrReplace_data();
    void appendOrReplace();
    void writtenWithinASecond();
    void fullDiskStopsTheCapture();
    void removedFileStopsTheCapture();
    void unopenableFile();
#ifndef Q_OS_WIN
    void pipeWithoutReaderIsRefused();
    void pipeReaderGetsEveryByte();
    void stalledPipeEndsTheCaptureAtTheBound();
    void stopGivesUpAStalledPipe();
    void stopWaitsForASlowPipeInTheThread();
    void finishAllGivesUpAtItsBound();
    void pipeReaderGoneIsABrokenPipe();
#endif
};

void tst_Capture::logLine_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("line");
    QTest::newRow("text") << QByteArray("Hi") << QStringLiteral("2026-03-01 12:05:09.047  48 69  Hi\n");
    QTest::newRow("CR LF stay on the line")
        << QByteArray("ok\r\n") << QStringLiteral("2026-03-01 12:05:09.047  6F 6B 0D 0A  ok␍␊\n");
    QTest::newRow("NUL, TAB, DEL") << QByteArray("\x00\x09\x7F", 3)
                                   << QStringLiteral("2026-03-01 12:05:09.047  00 09 7F  ␀␉␡\n");
    QTest::newRow("blanks at both ends")
        << QByteArray(" a ") << QStringLiteral("2026-03-01 12:05:09.047  20 61 20   a \n");
    QTest::newRow("high bytes") << QByteArray("\x80\x81\xE9\xFF")
                                << QStringLiteral("2026-03-01 12:05:09.047  80 81 E9 FF  €\uFFFDéÿ\n");
}

void tst_Capture::logLine()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, line);
    QCOMPARE(QString::fromUtf8(captureLogLine(kNoon, bytes)), line);
}

// Every byte gives back itself from the hex, and one character of the text view in the
// text column; no byte ends the line early.
void tst_Capture::logLineOfEveryByte()
{
    QByteArray every;
    for (int byte = 0; byte < 256; ++byte)
        every.append(char(byte));
    const QByteArray line = captureLogLine(kNoon, every);
    QCOMPARE(line.count('\n'), 1);
    QVERIFY(line.endsWith('\n'));
    const std::optional<CaptureLogLine> read = readCaptureLogLine(line.chopped(1));
    QVERIFY(read);
    QCOMPARE(read->time, QStringLiteral("2026-03-01 12:05:09.047"));
    QCOMPARE(read->bytes, every);
    QCOMPARE(read->text, everyViewCharacter());
}

void tst_Capture::rawKeepsEveryByte()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("raw"));
    // Reads of every size a link brings, across several of the writer's blocks.
    const QByteArray sent = randomBytes(3 * 1024 * 1024 + 17, 26);
    QRandomGenerator sizes(7);
    CaptureWriter writer;
    QVERIFY(!writer.start(path, CaptureFormat::Raw, false).failed());
    QVERIFY(writer.isActive());
    for (qsizetype at = 0; at < sent.size();) {
        const qsizetype count = qMin<qsizetype>(sizes.bounded(1, 64 * 1024 + 1), sent.size() - at);
        writer.add(sent.constData() + at, count);
        at += count;
    }
    QVERIFY(!stopAndFinish(writer).failed());
    QVERIFY(!writer.isActive());
    QCOMPARE(writer.size(), sent.size());
    QVERIFY(fileBytes(path) == sent);
    // A stopped writer takes nothing.
    writer.add("late", 4);
    QVERIFY(fileBytes(path) == sent);
}

void tst_Capture::logKeepsEveryRead()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("capture.log"));
    const QList<QByteArray> reads = {"line one\r\n", randomBytes(4000, 3), QByteArray("\x00\x0A", 2), "x"};
    CaptureWriter writer;
    QVERIFY(!writer.start(path, CaptureFormat::Log, false).failed());
    for (const QByteArray &read : reads)
        writer.add(read.constData(), read.size());
    QVERIFY(!stopAndFinish(writer).failed());

    const QByteArray log = fileBytes(path);
    QCOMPARE(writer.size(), log.size());
    const std::optional<QList<CaptureLogLine>> lines = readCaptureLog(log);
    QVERIFY(lines);
    QCOMPARE(lines->size(), reads.size());
    for (qsizetype i = 0; i < reads.size(); ++i) {
        QCOMPARE(lines->at(i).bytes, reads[i]);
        QCOMPARE(lines->at(i).text.size(), reads[i].size());
        QVERIFY(QDateTime::fromString(lines->at(i).time, QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")).isValid());
    }
}

void tst_Capture::appendOrReplace_data()
{
    QTest::addColumn<bool>("append");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("append") << true << QByteArray("earlier\nnew");
    QTest::newRow("replace") << false << QByteArray("new");
}

void tst_Capture::appendOrReplace()
{
    QFETCH(bool, append);
    QFETCH(QByteArray, expected);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("kept"));
    {
        QFile earlier(path);
        QVERIFY(earlier.open(QIODevice::WriteOnly));
        earlier.write("earlier\n");
    }
    CaptureWriter writer;
    QVERIFY(!writer.start(path, CaptureFormat::Raw, append).failed());
    QCOMPARE(writer.size(), append ? 8 : 0);
    writer.add("new", 3);
    QVERIFY(!stopAndFinish(writer).failed());
    QCOMPARE(writer.size(), expected.size());
    QCOMPARE(fileBytes(path), expected);
}

// A few bytes and then nothing: they reach the file without a stop.
void tst_Capture::writtenWithinASecond()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("trickle"));
    CaptureWriter writer;
    QVERIFY(!writer.start(path, CaptureFormat::Raw, false).failed());
    writer.add("boot", 4);
    QTRY_COMPARE(fileBytes(path), QByteArray("boot"));
    writer.add("ed", 2);
    QTRY_COMPARE(fileBytes(path), QByteArray("booted"));
    QVERIFY(writer.isActive());
}

void tst_Capture::fullDiskStopsTheCapture()
{
    if (!QFile::exists(QStringLiteral("/dev/full")))
        QSKIP("no /dev/full here");
    CaptureWriter writer;
    QSignalSpy failed(&writer, &CaptureWriter::ended);
    QVERIFY(!writer.start(QStringLiteral("/dev/full"), CaptureFormat::Raw, true).failed());
    writer.add("lost", 4);
    QVERIFY(failed.wait(5000));
    QCOMPARE(failed.size(), 1);
    const auto failure = failed[0][1].value<CaptureFailure>();
    QCOMPARE(failure.cause, CaptureFailure::Cause::System);
    QCOMPARE(failure.error, ENOSPC);
    QCOMPARE(failure.systemText, QString::fromLocal8Bit(std::strerror(ENOSPC)));
    QVERIFY(!writer.isActive());
    writer.add("more", 4);
    QVERIFY(!stopAndFinish(writer).failed());
    QCOMPARE(failed.size(), 1);
}

// A file removed under a running capture would swallow every later byte unseen.
void tst_Capture::removedFileStopsTheCapture()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("removed"));
    CaptureWriter writer;
    QSignalSpy failed(&writer, &CaptureWriter::ended);
    QVERIFY(!writer.start(path, CaptureFormat::Raw, false).failed());
    writer.add("kept", 4);
    QTRY_COMPARE(fileBytes(path), QByteArray("kept"));
#ifdef Q_OS_WIN
    // Windows refuses to remove a file that is open: the capture goes on.
    QVERIFY(!QFile::remove(path));
    writer.add("more", 4);
    QTRY_COMPARE(fileBytes(path), QByteArray("keptmore"));
    QVERIFY(writer.isActive());
    QCOMPARE(failed.size(), 0);
    return;
#endif
    QVERIFY(QFile::remove(path));
    writer.add("lost", 4);
    QVERIFY(failed.wait(5000));
    QCOMPARE(failed[0][1].value<CaptureFailure>().cause, CaptureFailure::Cause::Removed);
    QVERIFY(!writer.isActive());
}

void tst_Capture::unopenableFile()
{
    QTemporaryDir dir;
    CaptureWriter writer;
    const CaptureFailure failure =
        writer.start(dir.filePath(QStringLiteral("no/such/folder/file")), CaptureFormat::Raw, false);
    QCOMPARE(failure.cause, CaptureFailure::Cause::System);
#ifdef Q_OS_WIN
    QCOMPARE(failure.systemText, qt_error_string(ERROR_PATH_NOT_FOUND));
#else
    QCOMPARE(failure.error, ENOENT);
    QCOMPARE(failure.systemText, QString::fromLocal8Bit(std::strerror(ENOENT)));
#endif
    QVERIFY(!writer.isActive());
}

#ifndef Q_OS_WIN
// The open never waits for a reader to come: it would hold the window.
void tst_Capture::pipeWithoutReaderIsRefused()
{
    FifoPeer fifo;
    QVERIFY(fifo.isValid());
    fifo.rescueAfter(kRescueMs);
    CaptureWriter writer;
    const CaptureFailure failure = writer.start(fifo.path(), CaptureFormat::Raw, false);
    QVERIFY(!fifo.rescued());
    QCOMPARE(failure.cause, CaptureFailure::Cause::NoReader);
    QVERIFY(!writer.isActive());
}

// Through a pipe that fills and empties many times over, every byte comes once, in order.
void tst_Capture::pipeReaderGetsEveryByte()
{
    FifoPeer fifo;
    QVERIFY(fifo.isValid());
    QVERIFY(fifo.openReader());
    const QByteArray sent = randomBytes(2 * 1024 * 1024 + 5, 34);
    CaptureWriter writer;
    QVERIFY(!writer.start(fifo.path(), CaptureFormat::Raw, false).failed());
    QRandomGenerator sizes(4);
    for (qsizetype at = 0; at < sent.size();) {
        const qsizetype count = qMin<qsizetype>(sizes.bounded(1, 64 * 1024 + 1), sent.size() - at);
        writer.add(sent.constData() + at, count);
        at += count;
    }
    QByteArray got;
    QTRY_VERIFY_WITH_TIMEOUT((got += fifo.drain()).size() >= sent.size(), kPipeTimeoutMs);
    QVERIFY(got == sent);
    QVERIFY(!stopAndFinish(writer).failed());
    QCOMPARE(writer.size(), sent.size());
}

// A reader that never reads: the pipe takes what fits, the rest waits up to the bound,
// then the capture ends. The size counts what the pipe took, never what waits.
void tst_Capture::stalledPipeEndsTheCaptureAtTheBound()
{
    FifoPeer fifo;
    QVERIFY(fifo.isValid());
    QVERIFY(fifo.openReader());
    fifo.rescueAfter(kRescueMs);
    CaptureWriter writer;
    QSignalSpy failed(&writer, &CaptureWriter::ended);
    QVERIFY(!writer.start(fifo.path(), CaptureFormat::Raw, false).failed());
    const QByteArray read = randomBytes(64 * 1024, 9);
    // More than the pipe and the bound together hold.
    const qint64 offered = CaptureWriter::kMaxQueuedBytes + fifo.capacity() + 2 * read.size();
    for (qint64 taken = 0; taken < offered; taken += read.size()) {
        writer.add(read.constData(), read.size());
        QVERIFY2(writer.size() <= fifo.capacity(), qPrintable(QString::number(writer.size())));
    }
    QTRY_COMPARE(failed.size(), 1);
    QVERIFY(!fifo.rescued());
    const auto failure = failed[0][1].value<CaptureFailure>();
    QCOMPARE(failure.cause, CaptureFailure::Cause::TooSlow);
    QVERIFY(!writer.isActive());
    // What waited was bounded: no more than the bound, less at most one read.
    QVERIFY(failure.unwritten <= CaptureWriter::kMaxQueuedBytes);
    QVERIFY(failure.unwritten > CaptureWriter::kMaxQueuedBytes - read.size());
    // The reader has exactly what was counted, in order.
    const QByteArray got = fifo.drain();
    QCOMPARE(got.size(), writer.size());
    QVERIFY(got == read.repeated(got.size() / read.size() + 1).left(got.size()));
    writer.add("late", 4);
    QCOMPARE(failed.size(), 1);
}

// A stop never waits: the thread writes what waited on its own. A pipe that takes
// nothing for the give-up wait loses the rest, and the end says how much.
void tst_Capture::stopGivesUpAStalledPipe()
{
    StoppedPipeCapture c;
    QVERIFY(c.stopAfterSome(1024 * 1024, 11, true));
    QVERIFY(!c.writer.isActive());
    QVERIFY(c.writer.isFinishing());
    QVERIFY(c.writer.unwritten() > 0);
    QCOMPARE(c.ended.size(), 0);
    QVERIFY(c.ended.wait(kRescueMs));
    QVERIFY(!c.fifo.rescued());
    QVERIFY(!c.writer.isFinishing());
    const auto failure = c.ended[0][1].value<CaptureFailure>();
    QCOMPARE(c.ended[0][0].toString(), c.fifo.path());
    QCOMPARE(failure.cause, CaptureFailure::Cause::GaveUp);
    const QByteArray got = c.fifo.drain();
    QCOMPARE(got.size(), c.writer.size());
    QCOMPARE(failure.unwritten, c.sent.size() - got.size());
    QVERIFY(got == c.sent.left(got.size()));
}

// A pipe that takes what waited slowly, a pipeful at a time, gets all of it, however
// long that takes in all: it is never said to have taken nothing.
void tst_Capture::stopWaitsForASlowPipeInTheThread()
{
    StoppedPipeCapture c;
    QVERIFY(c.stopAfterSome(2 * 1024 * 1024, 12, false));
    QVERIFY(c.writer.isFinishing());
    // The reader's own pace: a pipeful every tenth of a second, well within the give-up
    // wait each time, longer than it in all.
    QByteArray got;
    std::atomic<bool> done{false};
    std::thread reader([&] {
        constexpr int kReadEveryMs = 100;
        while (!done) {
            got += c.fifo.drain();
            std::this_thread::sleep_for(std::chrono::milliseconds(kReadEveryMs));
        }
    });
    const bool finished = c.ended.wait(kRescueMs);
    done = true;
    reader.join();
    QVERIFY(finished);
    got += c.fifo.drain();
    QCOMPARE(c.ended[0][1].value<CaptureFailure>().cause, CaptureFailure::Cause::None);
    QCOMPARE(c.writer.size(), c.sent.size());
    QVERIFY(got == c.sent);
}

// At exit the wait for stopped captures is bounded: what a file has not taken by then is
// given up and counted, and no end is announced for it.
void tst_Capture::finishAllGivesUpAtItsBound()
{
    StoppedPipeCapture c;
    QVERIFY(c.stopAfterSome(1024 * 1024, 14, true));
    const auto givenUp = c.writer.finishAll(0);
    QVERIFY(!c.fifo.rescued());
    QCOMPARE(givenUp.size(), 1);
    QCOMPARE(givenUp[0].first, c.fifo.path());
    QCOMPARE(givenUp[0].second.cause, CaptureFailure::Cause::Unfinished);
    const QByteArray got = c.fifo.drain();
    QCOMPARE(givenUp[0].second.unwritten, c.sent.size() - got.size());
    QVERIFY(!c.writer.isFinishing());
    QCoreApplication::processEvents();
    QCOMPARE(c.ended.size(), 0);
}

// A reader that goes ends the capture with the system's reason; the program goes on.
void tst_Capture::pipeReaderGoneIsABrokenPipe()
{
    FifoPeer fifo;
    QVERIFY(fifo.isValid());
    QVERIFY(fifo.openReader());
    CaptureWriter writer;
    QSignalSpy failed(&writer, &CaptureWriter::ended);
    QVERIFY(!writer.start(fifo.path(), CaptureFormat::Raw, false).failed());
    writer.add("read", 4);
    QByteArray got;
    QTRY_COMPARE(got += fifo.drain(), QByteArray("read"));
    fifo.closeReader();
    writer.add("lost", 4);
    QVERIFY(failed.wait(5000));
    const auto failure = failed[0][1].value<CaptureFailure>();
    QCOMPARE(failure.cause, CaptureFailure::Cause::System);
    QCOMPARE(failure.error, EPIPE);
    QCOMPARE(writer.size(), 4);
}
#endif

QTEST_GUILESS_MAIN(tst_Capture)
#include "tst_capture.moc"
