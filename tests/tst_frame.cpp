/*
 * Checks the helpers that turn what the user enters into bytes to send. These cover the XOR block
 * check and its two hex characters, a single hex byte read from a short text, and a text frame
 * built from the text with the SOH, BCC and EOF ticks. They also cover the "%02X " echo of a
 * frame, the pairs read back from such an echo, and the bytes a key press sends. Each check is a
 * data-driven Qt Test slot: its _data slot lays out rows, and the partner slot fetches and
 * compares them. Expected bytes for non-ASCII text depend on the system's 8-bit encoding, so those
 * rows are added only when systemEncoding knows the code page.
 */
#include "FrameComposer.h"
#include "KeyBytes.h"

#include <QtTest>

#include <optional>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

class tst_Frame : public QObject {
    Q_OBJECT

private slots:
    void hexChars();
    void readHexByteCases_data();
    void readHexByteCases();
    void textFrame_data();
    void textFrame();
    void frameLimit_data();
    void frameLimit();
    void hexPairs_data();
    void hexPairs();
    void hexPairLimit_data();
    void hexPairLimit();
    void fullFrameRoundTrip();
    void typedKeys_data();
    void typedKeys();
};

namespace {

// Lets rows list bytes such as 0xFF as plain numbers; each value goes in as one char.
QByteArray bytes(std::initializer_list<quint8> values)
{
    QByteArray out;
    for (const quint8 v : values)
        out.append(static_cast<char>(v));
    return out;
}

// Text goes out in the system's 8-bit encoding: UTF-8 on Linux; on Windows the code page
// of the system's locale, which the Windows runner sets to an English and a Chinese one.
struct SystemEncoding {
    QByteArray eAcute;    // U+00E9
    QByteArray eAcuteBcc; // its block check
    QByteArray zhong;     // U+4E2D
    // A character of two bytes, if the encoding has one.
    QString wide;
};

// Gives the expected bytes for the code page in use, or none for any other code page; callers then
// leave out the rows that need them, so an unknown locale skips them instead of failing.
std::optional<SystemEncoding> systemEncoding()
{
#ifdef Q_OS_WIN
    const UINT codePage = ::GetACP();
#else
    // Off Windows the encoding is taken as UTF-8, so the 65001 case is the one always used there.
    const unsigned codePage = 65001;
#endif
    switch (codePage) {
    case 65001:
        // Here wide is é, which takes two bytes in this encoding; frameLimit uses it to push a
        // frame one byte past the limit.
        return SystemEncoding{bytes({0xC3, 0xA9}), "6A", bytes({0xE4, 0xB8, 0xAD}), QStringLiteral("\u00E9")};
    case 936:
        // Here wide is 中, two bytes in this encoding.
        return SystemEncoding{bytes({0xA8, 0xA6}), "0E", bytes({0xD6, 0xD0}), QStringLiteral("\u4E2D")};
    // wide stays empty because this encoding has no two-byte character, so frameLimit adds no wide
    // rows.
    case 1252:
        // The code page has no 中: it goes out as '?', which the echo shows.
        return SystemEncoding{bytes({0xE9}), "E9", "?", QString()};
    }
    return std::nullopt;
}

// "%02X " of every byte.
QString echoOf(const QByteArray &frame)
{
    // Built apart from hexEcho so textFrame checks it against a second formatting; 0x0D, for
    // example, gives "0D ".
    QString echo;
    for (const char byte : frame)
        echo += QStringLiteral("%1 ").arg(quint8(byte), 2, 16, QLatin1Char('0')).toUpper();
    return echo;
}

} // namespace

void tst_Frame::hexChars()
{
    // The check is the XOR of all bytes: empty gives 0, 0x01 ^ 0x41 = 0x40, and 0xFF ^ 0x80 ^ 0x7F
    // cancels to 0.
    QCOMPARE(CalcBCC({}), quint8(0));
    QCOMPARE(CalcBCC(bytes({0x01, 0x41})), quint8(0x40));
    QCOMPARE(CalcBCC(bytes({0xFF, 0x80, 0x7F})), quint8(0x00));

    for (int v = 0; v <= 0xFF; ++v) {
        // The third char is a sentinel that must still be '!' after the call.
        char out[3] = {'?', '?', '!'};
        ByteToHexChars(static_cast<quint8>(v), out);
        QCOMPARE(QLatin1StringView(out, 2), QString::asprintf("%02X", v));
        QCOMPARE(out[2], '!'); // exactly two bytes written
    }
}

void tst_Frame::readHexByteCases_data()
{
    QTest::addColumn<QString>("digits");
    QTest::addColumn<int>("value"); // -1: does not read

    QTest::newRow("one digit")        << "1"  << 0x01;
    QTest::newRow("zero")             << "0"  << 0x00;
    QTest::newRow("two digits")       << "4A" << 0x4A;
    QTest::newRow("lower case")       << "0d" << 0x0D;
    QTest::newRow("mixed case max")   << "fF" << 0xFF;
    // Only one or two ASCII hex digits read; blanks, signs, prefixes, a third digit and non-ASCII
    // digits all give no value.
    QTest::newRow("empty")            << ""   << -1;
    QTest::newRow("not hex")          << "G"  << -1;
    QTest::newRow("leading blank")    << " 1" << -1;
    QTest::newRow("trailing blank")   << "1 " << -1;
    QTest::newRow("sign")             << "+1" << -1;
    QTest::newRow("minus")            << "-1" << -1;
    QTest::newRow("prefix")           << "x1" << -1;
    QTest::newRow("three digits")     << "123" << -1;
    QTest::newRow("fullwidth digit")  << QStringLiteral("\uFF11") << -1;
    QTest::newRow("arabic-indic digit") << QStringLiteral("\u0663") << -1;
}

void tst_Frame::readHexByteCases()
{
    QFETCH(QString, digits);
    QFETCH(int, value);

    const std::optional<quint8> read = readHexByte(digits);
    // A negative value in the row means readHexByte must return no value.
    if (value < 0) {
        QVERIFY(!read);
    } else {
        QVERIFY(read);
        QCOMPARE(int(*read), value);
    }
}

void tst_Frame::textFrame_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("soh");
    QTest::addColumn<QString>("sohText");
    QTest::addColumn<bool>("bcc");
    QTest::addColumn<bool>("eof");
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<QString>("echo");

    // SOH 0x01 and 'A' 0x41 XOR to 0x40, sent as the characters '4' and '0' (0x34 0x30), then EOF
    // 0x0D.
    QTest::newRow("worked example") << "A" << true << "01" << true << true
                                    << bytes({0x01, 0x41, 0x34, 0x30, 0x0D}) << "01 41 34 30 0D ";
    QTest::newRow("start values") << "A" << false << "01" << false << true
                                  << bytes({0x41, 0x0D}) << "41 0D ";
    QTest::newRow("BCC only") << "A" << false << "01" << true << false
                              << bytes({0x41, 0x34, 0x31}) << "41 34 31 ";
    QTest::newRow("empty, no ticks") << "" << false << "01" << false << false
                                     << QByteArray() << "";
    QTest::newRow("empty, EOF only") << "" << false << "01" << false << true
                                     << bytes({0x0D}) << "0D ";
    // A SOH text that is empty, not hex or padded still sends the byte 0x01 rather than dropping
    // the SOH.
    QTest::newRow("SOH empty text") << "A" << true << "" << false << true
                                    << bytes({0x01, 0x41, 0x0D}) << "01 41 0D ";
    QTest::newRow("SOH not hex") << "A" << true << "G" << false << true
                                 << bytes({0x01, 0x41, 0x0D}) << "01 41 0D ";
    QTest::newRow("SOH blank") << "A" << true << " 2" << false << false
                               << bytes({0x01, 0x41}) << "01 41 ";
    QTest::newRow("SOH one digit") << "A" << true << "1" << false << false
                                   << bytes({0x01, 0x41}) << "01 41 ";
    // 0x00 ^ 0x41 = 0x41: the zero byte is kept and the check is over both bytes.
    QTest::newRow("SOH zero") << "A" << true << "0" << true << true
                              << bytes({0x00, 0x41, 0x34, 0x31, 0x0D}) << "00 41 34 31 0D ";
    // 0xFF ^ 0x41 = 0xBE: the SOH byte is in the check.
    QTest::newRow("SOH ff") << "A" << true << "ff" << true << false
                            << bytes({0xFF, 0x41, 0x42, 0x45}) << "FF 41 42 45 ";
    // With empty text the check covers the SOH byte alone: 0x7F gives "7F", sent as 0x37 0x46.
    QTest::newRow("SOH only, empty text") << "" << true << "7F" << true << false
                                          << bytes({0x7F, 0x37, 0x46}) << "7F 37 46 ";
    // Non-ASCII text goes out as its bytes in the system's encoding (UTF-8:
    // 0xC3 ^ 0xA9 = 0x6A).
    if (const std::optional<SystemEncoding> encoding = systemEncoding()) {
        // The expected frame is the encoded text, its two check characters and EOF; echoOf builds
        // the matching echo.
        const QByteArray eAcute = encoding->eAcute + encoding->eAcuteBcc + '\r';
        QTest::newRow("non-ASCII") << QStringLiteral("\u00E9") << false << "01" << true << true
                                   << eAcute << echoOf(eAcute);
        // With no BCC or EOF the frame is the character's bytes alone, a single '?' on code page
        // 1252.
        QTest::newRow("CJK") << QStringLiteral("\u4E2D") << false << "01" << false << false
                             << encoding->zhong << echoOf(encoding->zhong);
    }
}

void tst_Frame::textFrame()
{
    QFETCH(QString, text);
    QFETCH(bool, soh);
    QFETCH(QString, sohText);
    QFETCH(bool, bcc);
    QFETCH(bool, eof);
    QFETCH(QByteArray, frame);
    QFETCH(QString, echo);

    // textToBytes converts to the system encoding first, so the same row can give different bytes
    // per platform; every row here must build.
    const std::optional<QByteArray> built =
        buildTextFrame(textToBytes(text), TextFrameOptions{soh, sohText, bcc, eof});
    QVERIFY(built);
    QCOMPARE(*built, frame);
    QCOMPARE(hexEcho(*built), echo);
    // Send (Hex) right after Send sends the same frame again.
    QCOMPARE(readHexPairs(echo), std::optional<QByteArray>(frame));
}

void tst_Frame::frameLimit_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("soh");
    QTest::addColumn<bool>("bcc");
    QTest::addColumn<bool>("eof");
    QTest::addColumn<int>("size"); // -1: refused

    // kSendTextMaxLength letters with all ticks make 1024 bytes: the text, one SOH byte, two BCC
    // characters and one EOF byte, so the text maximum is 1020.
    const QString longest(kSendTextMaxLength, QLatin1Char('A'));
    QTest::newRow("longest text, all ticks") << longest << true << true << true << 1024;
    // As many characters as the edit takes, one of them two bytes long.
    if (const std::optional<SystemEncoding> encoding = systemEncoding(); encoding && !encoding->wide.isEmpty()) {
        // One byte more: 1021 text bytes plus 4 make 1025 and are refused, while leaving out EOF
        // gives exactly 1024.
        const QString longestWide = QString(kSendTextMaxLength - 1, QLatin1Char('A')) + encoding->wide;
        QTest::newRow("wide text, all ticks") << longestWide << true << true << true << -1;
        QTest::newRow("wide text, no EOF") << longestWide << true << true << false << 1024;
    }
    // With no ticks the text alone meets the cap: 1024 bytes pass, while 1025 bytes, or 1024 plus
    // EOF, do not.
    QTest::newRow("1024 text bytes") << QString(1024, QLatin1Char('A')) << false << false << false << 1024;
    QTest::newRow("1025 text bytes") << QString(1025, QLatin1Char('A')) << false << false << false << -1;
    QTest::newRow("1024 text bytes + EOF") << QString(1024, QLatin1Char('A')) << false << false << true << -1;
}

void tst_Frame::frameLimit()
{
    QFETCH(QString, text);
    QFETCH(bool, soh);
    QFETCH(bool, bcc);
    QFETCH(bool, eof);
    QFETCH(int, size);

    const QByteArray textBytes = textToBytes(text);
    const std::optional<QByteArray> built =
        buildTextFrame(textBytes, TextFrameOptions{soh, QStringLiteral("01"), bcc, eof});
    if (size < 0) {
        QVERIFY(!built);
        return;
    }
    QVERIFY(built);
    QCOMPARE(built->size(), qsizetype(size));
    // Built whole: the text is neither cut nor shifted, the trailer is at the end.
    QCOMPARE(built->sliced(soh ? 1 : 0, textBytes.size()), textBytes);
    if (eof)
        QCOMPARE(built->back(), '\x0D');
    if (bcc) {
        // The BCC sits just before EOF when there is one: in the 1024-byte frame with EOF it
        // starts at 1021 and covers bytes 0 to 1020, SOH included.
        const qsizetype bccAt = size - (eof ? 3 : 2);
        char hex[2];
        ByteToHexChars(CalcBCC(built->first(bccAt)), hex);
        QCOMPARE(built->sliced(bccAt, 2), QByteArray(hex, 2));
    }
}

void tst_Frame::hexPairs_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("sent");

    // Pairs are read every three characters and the third is skipped whatever it is.
    QTest::newRow("start value")         << "42 31 0D"   << bytes({0x42, 0x31, 0x0D});
    QTest::newRow("echo of a frame")     << "01 41 34 30 0D " << bytes({0x01, 0x41, 0x34, 0x30, 0x0D});
    // "42310D" reads "42" at 0 and "10" at 3, giving 0x42 0x10.
    QTest::newRow("no blanks")           << "42310D"     << bytes({0x42, 0x10});
    QTest::newRow("lower case")          << "0d"         << bytes({0x0D});
    // A last lone digit is dropped, but a pair that does not read, such as "3 " or "4G", goes out
    // as a blank 0x20.
    QTest::newRow("lone last digit")     << "42 3"       << bytes({0x42});
    QTest::newRow("lone digit, blank")   << "42 3 "      << bytes({0x42, 0x20});
    QTest::newRow("bad pair")            << "4G 41"      << bytes({0x20, 0x41});
    QTest::newRow("any separator")       << "42-31x0D"   << bytes({0x42, 0x31, 0x0D});
    // A leading blank shifts every pair: " 4" and " 3" both fail and give 0x20 each.
    QTest::newRow("out of step")         << " 42 31"     << bytes({0x20, 0x20});
    QTest::newRow("non-ASCII pair")      << QStringLiteral("\u00E9\u00E9 41") << bytes({0x20, 0x41});
    QTest::newRow("empty")               << ""           << QByteArray();
    // Fewer than two characters give an empty array, not a refusal.
    QTest::newRow("one character")       << "4"          << QByteArray();
}

void tst_Frame::hexPairs()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, sent);

    QCOMPARE(readHexPairs(text), std::optional<QByteArray>(sent));
}

void tst_Frame::hexPairLimit_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("size"); // -1: refused

    // As many characters as the edit takes.
    const QString pairs1024 = QStringLiteral("00 ").repeated(kSendHexMaxLength / 3);

    // kSendHexMaxLength / 3 copies of "00 " give 1024 pairs, the most accepted; a trailing lone
    // digit is dropped and still fits, but a 1025th pair is refused with or without its blank.
    QTest::newRow("1024 pairs")                 << pairs1024             << 1024;
    QTest::newRow("1024 pairs, no last blank")  << pairs1024.chopped(1)  << 1024;
    QTest::newRow("1024 pairs + lone digit")    << pairs1024 + "0"       << 1024;
    QTest::newRow("1025 pairs")                 << pairs1024 + "00"      << -1;
    QTest::newRow("1025 pairs with blanks")     << pairs1024 + "00 "     << -1;
}

void tst_Frame::hexPairLimit()
{
    QFETCH(QString, text);
    QFETCH(int, size);

    const std::optional<QByteArray> read = readHexPairs(text);
    if (size < 0) {
        QVERIFY(!read);
    } else {
        QVERIFY(read);
        QCOMPARE(read->size(), qsizetype(size));
    }
}

void tst_Frame::fullFrameRoundTrip()
{
    // Every byte value, four times over: the longest frame Send can echo.
    QByteArray frame;
    // Values count up from 0 and wrap at 256 through quint8.
    for (int i = 0; i < kFrameLimit; ++i)
        frame.append(static_cast<char>(static_cast<quint8>(i)));

    const QString echo = hexEcho(frame);
    // Three characters per byte make the echo exactly kSendHexMaxLength long, so the hex edit
    // holds the echo of a full frame.
    QCOMPARE(echo.size(), qsizetype(kSendHexMaxLength));
    QCOMPARE(readHexPairs(echo), std::optional<QByteArray>(frame));
}

void tst_Frame::typedKeys_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QString>("text"); // what the key event says it types
    QTest::addColumn<QByteArray>("sent");

    // Enter sends CR with or without Shift or the keypad flag; only Ctrl turns it into LF, even
    // when the event carries no text.
    QTest::newRow("Enter") << int(Qt::Key_Return) << int(Qt::NoModifier) << "\r" << QByteArray("\r");
    QTest::newRow("keypad Enter") << int(Qt::Key_Enter) << int(Qt::KeypadModifier) << "\r" << QByteArray("\r");
    QTest::newRow("Shift+Enter") << int(Qt::Key_Return) << int(Qt::ShiftModifier) << "\r" << QByteArray("\r");
    QTest::newRow("Ctrl+Enter") << int(Qt::Key_Return) << int(Qt::ControlModifier) << "\r" << QByteArray("\n");
    QTest::newRow("Ctrl+keypad Enter, no text")
        << int(Qt::Key_Enter) << int(Qt::ControlModifier | Qt::KeypadModifier) << "" << QByteArray("\n");
    QTest::newRow("Tab") << int(Qt::Key_Tab) << int(Qt::NoModifier) << "\t" << QByteArray("\t");
    // Shift+Tab arrives as a back-tab, with no text or a control character of its own.
    QTest::newRow("Shift+Tab") << int(Qt::Key_Backtab) << int(Qt::ShiftModifier) << "" << QByteArray("\t");
    QTest::newRow("Shift+Tab, with text") << int(Qt::Key_Backtab) << int(Qt::ShiftModifier) << "\x19"
                                         << QByteArray("\t");
    QTest::newRow("letter") << int(Qt::Key_Q) << int(Qt::NoModifier) << "q" << QByteArray("q");
    QTest::newRow("Ctrl+C") << int(Qt::Key_C) << int(Qt::ControlModifier) << "\x03" << QByteArray("\x03");
    // Keys that type nothing send nothing, so lone modifiers and arrows add no bytes.
    QTest::newRow("Shift alone") << int(Qt::Key_Shift) << int(Qt::ShiftModifier) << "" << QByteArray();
    QTest::newRow("arrow") << int(Qt::Key_Left) << int(Qt::NoModifier) << "" << QByteArray();
    // Key 0 with text only: the bytes come from the text in the system encoding.
    if (const std::optional<SystemEncoding> encoding = systemEncoding())
        QTest::newRow("non-ASCII") << 0 << int(Qt::NoModifier) << QStringLiteral("\u00E9") << encoding->eAcute;
}

void tst_Frame::typedKeys()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(QString, text);
    QFETCH(QByteArray, sent);
    // Rows carry the modifiers as int, so they are turned back into flags here.
    QCOMPARE(typedKeyBytes(key, Qt::KeyboardModifiers(modifiers), text), sent);
}

// The GUI-less main is enough because no widget is built.
QTEST_GUILESS_MAIN(tst_Frame)
#include "tst_frame.moc"
