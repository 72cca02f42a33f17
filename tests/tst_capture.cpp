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

#include <cerrno>
#include <cstring>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace {

const QDateTime kNoon(QDate(2026, 3, 1), QTime(12, 5, 9, 47));

QByteArray randomBytes(qsizetype count, quint32 seed)
{
    QRandomGenerator random(seed);
    QByteArray bytes(count, Qt::Uninitialized);
    for (char &byte : bytes)
        byte = char(random.bounded(256));
    return bytes;
}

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
    QCOMPARE(writer.start(path, CaptureFormat::Raw, false), QString());
    QVERIFY(writer.isActive());
    for (qsizetype at = 0; at < sent.size();) {
        const qsizetype count = qMin<qsizetype>(sizes.bounded(1, 64 * 1024 + 1), sent.size() - at);
        writer.add(sent.constData() + at, count);
        at += count;
    }
    QCOMPARE(writer.size(), sent.size());
    QCOMPARE(writer.stop(), QString());
    QVERIFY(!writer.isActive());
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
    QCOMPARE(writer.start(path, CaptureFormat::Log, false), QString());
    for (const QByteArray &read : reads)
        writer.add(read.constData(), read.size());
    QCOMPARE(writer.stop(), QString());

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
    QCOMPARE(writer.start(path, CaptureFormat::Raw, append), QString());
    QCOMPARE(writer.size(), append ? 8 : 0);
    writer.add("new", 3);
    QCOMPARE(writer.size(), expected.size());
    QCOMPARE(writer.stop(), QString());
    QCOMPARE(fileBytes(path), expected);
}

// A few bytes and then nothing: they reach the file without a stop.
void tst_Capture::writtenWithinASecond()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("trickle"));
    CaptureWriter writer;
    QCOMPARE(writer.start(path, CaptureFormat::Raw, false), QString());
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
    QSignalSpy failed(&writer, &CaptureWriter::failed);
    QCOMPARE(writer.start(QStringLiteral("/dev/full"), CaptureFormat::Raw, true), QString());
    writer.add("lost", 4);
    QVERIFY(failed.wait(5000));
    QCOMPARE(failed.size(), 1);
    QCOMPARE(failed[0][0].toString(), QString::fromLocal8Bit(std::strerror(ENOSPC)));
    QVERIFY(!writer.isActive());
    writer.add("more", 4);
    QCOMPARE(writer.stop(), QString());
    QCOMPARE(failed.size(), 1);
}

// A file removed under a running capture would swallow every later byte unseen.
void tst_Capture::removedFileStopsTheCapture()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("removed"));
    CaptureWriter writer;
    QSignalSpy failed(&writer, &CaptureWriter::failed);
    QCOMPARE(writer.start(path, CaptureFormat::Raw, false), QString());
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
    QCOMPARE(failed[0][0].toString(), QString::fromLocal8Bit(std::strerror(ENOENT)));
    QVERIFY(!writer.isActive());
}

void tst_Capture::unopenableFile()
{
    QTemporaryDir dir;
    CaptureWriter writer;
    const QString reason = writer.start(dir.filePath(QStringLiteral("no/such/folder/file")), CaptureFormat::Raw, false);
#ifdef Q_OS_WIN
    QCOMPARE(reason, qt_error_string(ERROR_PATH_NOT_FOUND));
#else
    QCOMPARE(reason, QString::fromLocal8Bit(std::strerror(ENOENT)));
#endif
    QVERIFY(!writer.isActive());
}

QTEST_GUILESS_MAIN(tst_Capture)
#include "tst_capture.moc"
