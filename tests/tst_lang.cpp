#include "LanguageFont.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QPlainTextEdit>
#include <QRawFont>
#include <QtTest>

namespace {

const QColor kBlack(0, 0, 0);
const QColor kSkyBlue(166, 202, 240);
constexpr int kViewFontPixels = 13;

// Every Chinese text the window shows in a language (captions and the three language
// items, which read the same in all languages), as the interface text table holds them.
const QString kSimplifiedTexts = QString::fromUtf16(
    u"语言(&Language) 档案(&F) 关于(&A) 离开(&x) &Simplified chinese(简体) "
    u"&Traditional chinese(繁體) 错误讯息 开启通讯阜错误! 串列 网路 速率: 连接阜: 接收资料 "
    u"发送资料 发送 开启通讯阜 关闭通讯阜 本程式为通讯测试程式，提供网路与串口通讯测试使用。");
const QString kTraditionalTexts = QString::fromUtf16(
    u"語言(&Language) 檔案(&F) 關於(&A) 離開(&x) &Simplified chinese(简体) "
    u"&Traditional chinese(繁體) 錯誤訊息 開啟通訊阜錯誤! 串列 網路 速率: 連接阜: 接收資料 "
    u"發送資料 發送 開啟通訊阜 關閉通訊阜 本程式為通訊測試程式，提供網路與串口通訊測試使用。");
const QString kEnglishTexts = QString::fromUtf16(
    u"&Language &File &About E&xit &English &Simplified chinese(简体) "
    u"&Traditional chinese(繁體) COM NET Speed: Port: Receive data(HEX) Send data Send(HEX) "
    u"Open Communication Port Close Communication Port");

bool cjkFontInstalled()
{
    return !QFontDatabase::families(QFontDatabase::SimplifiedChinese).isEmpty()
        || !QFontDatabase::families(QFontDatabase::TraditionalChinese).isEmpty();
}

// A window as the application builds it: a label that takes the window's font, and a
// receive view with a fixed-pitch font and a palette of its own.
struct Window {
    QWidget window;
    QLabel *label;
    QPlainTextEdit *view;
    QFont viewFont;
    QPalette viewPalette;

    Window()
    {
        QFont font(QStringLiteral("MS Sans Serif"));
        font.setStyleHint(QFont::SansSerif);
        font.setPointSize(10);
        window.setFont(font);
        label = new QLabel(QStringLiteral("Port:"), &window);
        view = new QPlainTextEdit(&window);
        QFont own(QStringLiteral("Courier New"));
        own.setStyleHint(QFont::TypeWriter);
        own.setFixedPitch(true);
        own.setPixelSize(kViewFontPixels);
        view->setFont(own);
        QPalette palette = view->palette();
        palette.setColor(QPalette::Base, kSkyBlue);
        view->setPalette(palette);
        viewFont = view->font();
        viewPalette = view->palette();
    }

    // The view must look exactly as it was built, whatever the window's font became.
    void verifyViewUntouched() const
    {
        QCOMPARE(view->font(), viewFont);
        QCOMPARE(view->font().families(), QStringList{QStringLiteral("Courier New")});
        QCOMPARE(view->font().pixelSize(), kViewFontPixels);
        QCOMPARE(view->palette(), viewPalette);
    }
};

struct StyleBits {
    bool bold, italic, underline, strikeOut;
};

StyleBits styleOf(const QFont &font)
{
    return {font.bold(), font.italic(), font.underline(), font.strikeOut()};
}

void compareStyle(const QFont &font, const StyleBits &expected)
{
    const StyleBits actual = styleOf(font);
    QCOMPARE(actual.bold, expected.bold);
    QCOMPARE(actual.italic, expected.italic);
    QCOMPARE(actual.underline, expected.underline);
    QCOMPARE(actual.strikeOut, expected.strikeOut);
}

FontRecord recordWithStyle(const QString &style)
{
    FontRecord record = fontRecord(Language::English);
    record.style = style;
    return record;
}

} // namespace

class tst_Lang : public QObject {
    Q_OBJECT

private slots:
    void appliedFont_data();
    void appliedFont();
    void styleNumber_data();
    void styleNumber();
    void conversion_data();
    void conversion();
    void cjkFace_data();
    void cjkFace();
    void glyphs_data();
    void glyphs();
};

void tst_Lang::appliedFont_data()
{
    QTest::addColumn<Language>("language");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("points");
    QTest::addColumn<bool>("charsetFace"); // a second family, matched for the character set

    QTest::newRow("English") << Language::English << QStringLiteral("MS Sans Serif") << 10 << false;
    QTest::newRow("ChineseGB") << Language::ChineseGB << QString::fromUtf16(u"宋体") << 12 << true;
    QTest::newRow("ChineseBIG5") << Language::ChineseBIG5 << QString::fromUtf16(u"細明體") << 12
                                 << true;
}

// Each record replaces whatever font and colour an earlier one left (here bold, italic,
// 20 points, red); the label follows the window, the receive view keeps its own.
void tst_Lang::appliedFont()
{
    QFETCH(Language, language);
    QFETCH(QString, name);
    QFETCH(int, points);
    QFETCH(bool, charsetFace);

    Window w;
    const QColor disabledText = w.window.palette().color(QPalette::Disabled, QPalette::WindowText);
    applyFontRecord(&w.window, {QStringLiteral("Liberation Serif"), QStringLiteral("0"),
                                QStringLiteral("20"), QStringLiteral("3"),
                                QStringLiteral("0x000000FF")});
    QCOMPARE(w.label->palette().color(QPalette::WindowText), QColor(Qt::red));
    w.verifyViewUntouched();
    if (QTest::currentTestFailed())
        return;

    ApplyLanguageFont(&w.window, language);

    const QFont font = w.window.font();
    QCOMPARE(font.families().value(0), name);
    if (charsetFace && cjkFontInstalled())
        QVERIFY(font.families().size() >= 2);
    else if (!charsetFace)
        QCOMPARE(font.families(), QStringList{name});
    QCOMPARE(font.pointSize(), points);
    QCOMPARE(font.styleHint(), QFont::SansSerif);
    compareStyle(font, {false, false, false, false});
    if (QTest::currentTestFailed())
        return;

    const QPalette palette = w.window.palette();
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive})
        for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
            QCOMPARE(palette.color(group, role), kBlack);
    QCOMPARE(palette.color(QPalette::Disabled, QPalette::WindowText), disabledText);

    QCOMPARE(w.label->font(), font);
    QCOMPARE(QFontInfo(w.label->font()).family(), QFontInfo(font).family());
    QCOMPARE(w.label->palette().color(QPalette::WindowText), kBlack);
    w.verifyViewUntouched();
}

void tst_Lang::styleNumber_data()
{
    QTest::addColumn<QString>("before"); // the style number of the record applied first
    QTest::addColumn<QString>("style");
    QTest::addColumn<bool>("bold");
    QTest::addColumn<bool>("italic");
    QTest::addColumn<bool>("underline");
    QTest::addColumn<bool>("strikeOut");

    QTest::newRow("0 clears all four") << "15" << "0" << false << false << false << false;
    QTest::newRow("2 is italic alone") << "0" << "2" << false << true << false << false;
    QTest::newRow("5 is bold and underline") << "10" << "5" << true << false << true << false;
    QTest::newRow("15 is all four") << "0" << "15" << true << true << true << true;
    QTest::newRow("16 leaves the style") << "10" << "16" << false << true << false << true;
}

void tst_Lang::styleNumber()
{
    QFETCH(QString, before);
    QFETCH(QString, style);
    QFETCH(bool, bold);
    QFETCH(bool, italic);
    QFETCH(bool, underline);
    QFETCH(bool, strikeOut);

    Window w;
    applyFontRecord(&w.window, recordWithStyle(before));
    applyFontRecord(&w.window, recordWithStyle(style));

    compareStyle(w.window.font(), {bold, italic, underline, strikeOut});
    if (QTest::currentTestFailed())
        return;
    compareStyle(w.label->font(), {bold, italic, underline, strikeOut});
    if (QTest::currentTestFailed())
        return;
    w.verifyViewUntouched();
}

void tst_Lang::conversion_data()
{
    QTest::addColumn<QString>("size");
    QTest::addColumn<QString>("style");
    QTest::addColumn<QString>("color");
    QTest::addColumn<int>("points");
    QTest::addColumn<bool>("bold");
    QTest::addColumn<QColor>("expectedColor"); // invalid: the colour is left as it was

    QTest::newRow("colour reference is 0x00BBGGRR")
        << "12" << "1" << "0x00FF8000" << 12 << true << QColor(0x00, 0x80, 0xFF);
    QTest::newRow("red in the lowest byte") << "9" << "0" << "0x000000FF" << 9 << false
                                            << QColor(Qt::red);
    QTest::newRow("texts that do not read leave the font as it was")
        << "12pt" << "bold" << "00000000" << 7 << true << QColor();
    QTest::newRow("a size that is not positive is no size") << "0" << "0" << "0x" << 7 << false
                                                            << QColor();
}

void tst_Lang::conversion()
{
    QFETCH(QString, size);
    QFETCH(QString, style);
    QFETCH(QString, color);
    QFETCH(int, points);
    QFETCH(bool, bold);
    QFETCH(QColor, expectedColor);

    QFont base(QStringLiteral("Liberation Sans"));
    base.setPointSize(7);
    base.setBold(true);
    const WindowFont converted = windowFont(
        {QStringLiteral("MS Sans Serif"), QStringLiteral("0"), size, style, color}, base);

    QCOMPARE(converted.font.families(), QStringList{QStringLiteral("MS Sans Serif")});
    QCOMPARE(converted.font.pointSize(), points);
    QCOMPARE(converted.font.bold(), bold);
    QCOMPARE(converted.color.has_value(), expectedColor.isValid());
    if (expectedColor.isValid())
        QCOMPARE(*converted.color, expectedColor);
}

void tst_Lang::cjkFace_data()
{
    QTest::addColumn<Language>("language");
    QTest::addColumn<QString>("mingFace");  // the fonts-arphic-uming face of the character set
    QTest::addColumn<QString>("notoFace");  // the fonts-noto-cjk face of the character set
    QTest::addColumn<QString>("otherFace"); // its counterpart, which must not be drawn

    QTest::newRow("134 Simplified") << Language::ChineseGB << QStringLiteral("AR PL UMing CN")
                                    << QStringLiteral("Noto Sans CJK SC")
                                    << QStringLiteral("Noto Sans CJK TC");
    QTest::newRow("136 Traditional") << Language::ChineseBIG5 << QStringLiteral("AR PL UMing TW")
                                     << QStringLiteral("Noto Sans CJK TC")
                                     << QStringLiteral("Noto Sans CJK SC");
}

// The record's name is not installed. The Ming face of the character set is drawn when it
// is there, at the metrics the layout was made for; the face fontconfig matches for the
// set follows it and stands in without it (ctest runs this a second time with the Ming
// faces hidden from fontconfig). Either way Traditional captions get Traditional glyph
// forms and Simplified ones Simplified forms.
void tst_Lang::cjkFace()
{
    QFETCH(Language, language);
    QFETCH(QString, mingFace);
    QFETCH(QString, notoFace);
    QFETCH(QString, otherFace);

    if (!cjkFontInstalled())
        QSKIP("No CJK font is installed (the set-up script installs fonts-noto-cjk)");
#ifdef Q_OS_WIN
    // Windows has its own Ming faces, which the runner maps to the same files as Linux's:
    // the window font asks for the face, and the face draws the layout's line.
    const FontRecord &windowsRecord = fontRecord(language);
    const QString windowsFace = language == Language::ChineseGB ? QStringLiteral("SimSun") : QStringLiteral("MingLiU");
    QCOMPARE(designFace(windowsRecord.charset.toInt()), windowsFace);
    if (!QFontDatabase::hasFamily(windowsFace))
        QSKIP("the system has no Ming face of its own here");
    QWidget windowsWindow;
    ApplyLanguageFont(&windowsWindow, language);
    const QFont windowsFont = windowsWindow.font();
    QCOMPARE(windowsFont.families().mid(0, 2), (QStringList{windowsRecord.name, windowsFace}));
    QCOMPARE(QFontInfo(windowsFont).family(), windowsFace);
    // Its line; the widths are the stand-in's own, not the system face's.
    const QFontMetrics windowsMetrics(windowsFont);
    QCOMPARE(windowsMetrics.height(), 16);
    QCOMPARE(windowsMetrics.ascent(), 14);
    return;
#endif
    if (!QFontDatabase::hasFamily(notoFace) || !QFontDatabase::hasFamily(otherFace))
        QSKIP("fonts-noto-cjk is not installed; which regional face is drawn is not checked");

    const FontRecord &record = fontRecord(language);
    QCOMPARE(designFace(record.charset.toInt()), mingFace);
    QWidget window;
    ApplyLanguageFont(&window, language);
    const QFont font = window.font();
    const bool ming = QFontDatabase::hasFamily(mingFace);
    const QStringList expected = ming ? QStringList{record.name, mingFace, notoFace}
                                      : QStringList{record.name, notoFace};
    QCOMPARE(font.families(), expected);
    const QString drawn = ming ? mingFace : notoFace;
    QCOMPARE(QFontInfo(font).family(), drawn);
    QCOMPARE(QRawFont::fromFont(font).familyName(), drawn);
    if (ming) {
        // The metrics the layout expects: a 16-pixel line (ascent 14, descent 2) and
        // "SOH" 24 pixels wide at 12 points.
        const QFontMetrics metrics(font);
        QCOMPARE(metrics.height(), 16);
        QCOMPARE(metrics.ascent(), 14);
        QCOMPARE(metrics.horizontalAdvance(QStringLiteral("SOH")), 24);
    }
}

void tst_Lang::glyphs_data()
{
    QTest::addColumn<Language>("language");
    QTest::addColumn<QString>("texts");
    QTest::addColumn<bool>("ownFace"); // drawn by the window font's own face, no fallback

    QTest::newRow("English") << Language::English << kEnglishTexts << false;
    QTest::newRow("ChineseGB") << Language::ChineseGB << kSimplifiedTexts << true;
    QTest::newRow("ChineseBIG5") << Language::ChineseBIG5 << kTraditionalTexts << true;
}

// No caption of a language draws as an empty box. In the Chinese languages the face
// chosen for the character set draws every character itself; the English face is a
// Latin one and the two Chinese language items may come from a fallback face.
void tst_Lang::glyphs()
{
    QFETCH(Language, language);
    QFETCH(QString, texts);
    QFETCH(bool, ownFace);

    if (!cjkFontInstalled())
        QSKIP("No CJK font is installed (the set-up script installs fonts-noto-cjk)");

    QWidget window;
    ApplyLanguageFont(&window, language);
    const QFont font = window.font();
    const QFontMetrics metrics(font);
    const QRawFont face = QRawFont::fromFont(font);
    QString missing;
    for (const uint ch : texts.toUcs4()) {
        const bool drawn = ownFace ? face.supportsCharacter(ch) : metrics.inFontUcs4(ch);
        if (!drawn)
            missing += QString::fromUcs4(reinterpret_cast<const char32_t *>(&ch), 1);
    }
    QVERIFY2(missing.isEmpty(),
             qPrintable(QStringLiteral("%1 has no glyph for: %2").arg(face.familyName(), missing)));
}

QTEST_MAIN(tst_Lang)
#include "tst_lang.moc"
