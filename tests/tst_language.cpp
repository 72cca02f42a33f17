// Switching the interface language on the real window.
#include "window_fixture.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>

namespace {

using Captions = QList<QPair<QString, QString>>;

// Every caption the language sets, read back from the window.
Captions captionsOf(TfrmModule &window)
{
    return {
        {"window", window.windowTitle()},
        {"mnuLanguage", window.mnuLanguage->title()},
        {"mnuEnglish", window.mnuEnglish->text()},
        {"mnuSimplified", window.mnuSimplified->text()},
        {"mnuTraditional", window.mnuTraditional->text()},
        {"mnuFile", window.mnuFile->title()},
        {"mnuAbout", window.mnuAbout->text()},
        {"mnuExit", window.mnuExit->text()},
        {"btnOpen", window.btnOpen->text()},
        {"tsNet", window.pcPort->tabText(1)},
        {"tsCom", window.pcPort->tabText(0)},
        {"lblPort", window.lblPort->text()},
        {"lblNetPort", window.lblNetPort->text()},
        {"lblSpeed", window.lblSpeed->text()},
        {"gbRecv", window.gbRecv->title()},
        {"gbRecvHex", window.gbRecvHex->title()},
        {"gbSend", window.gbSend->title()},
        {"btnSend", window.btnSend->text()},
        {"btnSendHex", window.btnSendHex->text()},
        {"lblIP", window.lblIP->text()},
        {"chkSOH", window.chkSOH->text()},
        {"chkBCC", window.chkBCC->text()},
        {"chkEOF", window.chkEOF->text()},
    };
}

Captions expected(const QStringList &texts)
{
    const QStringList names = {"window", "mnuLanguage", "mnuEnglish", "mnuSimplified",
                               "mnuTraditional", "mnuFile", "mnuAbout", "mnuExit", "btnOpen",
                               "tsNet", "tsCom", "lblPort", "lblNetPort", "lblSpeed", "gbRecv",
                               "gbRecvHex", "gbSend", "btnSend", "btnSendHex"};
    Captions captions;
    for (qsizetype i = 0; i < names.size(); ++i)
        captions.append({names[i], texts[i]});
    // These keep their design texts in every language.
    captions.append({{"lblIP", "IP:"}, {"chkSOH", "SOH"}, {"chkBCC", "BCC"}, {"chkEOF", "EOF"}});
    return captions;
}

void writeSettings(const QString &configHome, const QByteArray &json)
{
    QDir(configHome).mkpath(QStringLiteral("Quandel"));
    QFile file(configHome + QStringLiteral("/Quandel/Lintaro.json"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(json);
}

} // namespace

class tst_Language : public QObject {
    Q_OBJECT

private slots:
    void captions_data();
    void captions();
    void storedLanguageComesBack();
    void unknownStoredLanguageIsEnglish();
    void boxesSpeakTheLanguage_data();
    void boxesSpeakTheLanguage();
};

void tst_Language::captions_data()
{
    QTest::addColumn<QString>("item");
    QTest::addColumn<QString>("flag");
    QTest::addColumn<int>("index");
    QTest::addColumn<QStringList>("texts");

    const QString english = QStringLiteral("&English");
    const QString simplified = QStringLiteral("&Simplified chinese(简体)");
    const QString traditional = QStringLiteral("&Traditional chinese(繁體)");
    QTest::newRow("English") << "mnuEnglish" << "English" << 0
                             << QStringList{"Lintaro 0140", "&Language", english, simplified,
                                            traditional, "&File", "&About", "E&xit",
                                            "Open Communication Port", "NET", "COM", "Port:",
                                            "Port:", "Speed:", "Receive data",
                                            "Receive data(HEX)", "Send data", "Send",
                                            "Send(HEX)"};
    QTest::newRow("Simplified") << "mnuSimplified" << "ChineseGB" << 1
                                << QStringList{"Lintaro 0140", "语言(&Language)", english,
                                               simplified, traditional, "档案(&F)", "关于(&A)",
                                               "离开(&x)", "开启通讯阜", "网路", "串列",
                                               "连接阜:", "连接阜:", "速率:", "接收资料",
                                               "接收资料(HEX)", "发送资料", "发送",
                                               "发送(HEX)"};
    QTest::newRow("Traditional") << "mnuTraditional" << "ChineseBIG5" << 2
                                 << QStringList{"Lintaro 0140", "語言(&Language)", english,
                                                simplified, traditional, "檔案(&F)", "關於(&A)",
                                                "離開(&x)", "開啟通訊阜", "網路", "串列",
                                                "連接阜:", "連接阜:", "速率:", "接收資料",
                                                "接收資料(HEX)", "發送資料", "發送",
                                                "發送(HEX)"};
}

void tst_Language::captions()
{
    QFETCH(QString, item);
    QFETCH(QString, flag);
    QFETCH(int, index);
    QFETCH(QStringList, texts);

    IsolatedSettings settings;
    TfrmModule window(oneTestPort);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Start from another language, so the switch must change every caption.
    window.mnuTraditional->trigger();
    window.mnuSimplified->trigger();
    if (item == QLatin1String("mnuSimplified"))
        window.mnuEnglish->trigger();

    window.findChild<QAction *>(item)->trigger();
    QCOMPARE(captionsOf(window), expected(texts));
    QCOMPARE(window.LanguageIndex, index);
    QCOMPARE(window.LanguageFlag, flag);
    QCOMPARE(window.mnuEnglish->isChecked(), index == 0);
    QCOMPARE(window.mnuSimplified->isChecked(), index == 1);
    QCOMPARE(window.mnuTraditional->isChecked(), index == 2);
    QCOMPARE(window.font().pointSize(), index == 0 ? 10 : 12);
    // The receive views keep their own fixed-pitch font.
    QCOMPARE(window.moRecv->font().family(), QStringLiteral("Courier New"));
    QCOMPARE(window.moRecvHex->font().pixelSize(), 13);
    QCOMPARE(window.btnOpen->font().pointSize(), index == 0 ? 10 : 12);
    // The menu bar grows with the font; the client area below it keeps its size.
    QTRY_COMPARE(window.centralWidget()->geometry().bottom() + 1, window.height());
    QCOMPARE(window.centralWidget()->height(), 638);
    QCOMPARE(window.minimumHeight(), window.menuBar()->sizeHint().height() + 638);
    QCOMPARE(window.maximumHeight(), window.minimumHeight());
}

void tst_Language::storedLanguageComesBack()
{
    IsolatedSettings settings;
    {
        TfrmModule window(oneTestPort);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.mnuTraditional->trigger();
    }
    TfrmModule window(oneTestPort);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(window.LanguageIndex, 2);
    QVERIFY(window.mnuTraditional->isChecked());
    QVERIFY(!window.mnuEnglish->isChecked() && !window.mnuSimplified->isChecked());
    QCOMPARE(window.gbSend->title(), QStringLiteral("發送資料"));
}

void tst_Language::unknownStoredLanguageIsEnglish()
{
    IsolatedSettings settings;
    writeSettings(settings.path(), R"({"LanguageFlag": "chinesegb"})");
    TfrmModule window(oneTestPort);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(window.LanguageIndex, 0);
    QCOMPARE(window.LanguageFlag, QStringLiteral("chinesegb"));
    QVERIFY(window.mnuEnglish->isChecked());
    QCOMPARE(window.btnOpen->text(), QStringLiteral("Open Communication Port"));
}

void tst_Language::boxesSpeakTheLanguage_data()
{
    QTest::addColumn<QString>("item");
    QTest::addColumn<QString>("aboutCaption");
    QTest::addColumn<QString>("aboutText");
    QTest::addColumn<QString>("errorCaption");
    QTest::addColumn<QString>("errorText");

    QTest::newRow("English") << "mnuEnglish" << "About"
                             << "This tool support net and serial communication test."
                             << "Error message" << "Open communication port error!";
    QTest::newRow("Simplified") << "mnuSimplified" << "关于"
                                << "本程式为通讯测试程式，提供网路与串口通讯测试使用。"
                                << "错误讯息" << "开启通讯阜错误!";
    QTest::newRow("Traditional") << "mnuTraditional" << "關於"
                                 << "本程式為通訊測試程式，提供網路與串口通訊測試使用。"
                                 << "錯誤訊息" << "開啟通訊阜錯誤!";
}

void tst_Language::boxesSpeakTheLanguage()
{
    QFETCH(QString, item);
    QFETCH(QString, aboutCaption);
    QFETCH(QString, aboutText);
    QFETCH(QString, errorCaption);
    QFETCH(QString, errorText);

    IsolatedSettings settings;
    TfrmModule window(oneTestPort);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Start from another language, so the choice must change the boxes' texts.
    window.mnuTraditional->trigger();
    if (item == QLatin1String("mnuTraditional"))
        window.mnuEnglish->trigger();
    window.findChild<QAction *>(item)->trigger();
    window.cmbPort->setEditText(QStringLiteral("/dev/lintaro-no-such-port"));

    BoxAnswerer answerer;
    window.mnuAbout->trigger();
    QTest::mouseClick(window.btnOpen, Qt::LeftButton);
    QCOMPARE(answerer.boxes().size(), 2);
    QCOMPARE(answerer.boxes()[0].caption, aboutCaption);
    QCOMPARE(answerer.boxes()[0].text, aboutText);
    QCOMPARE(answerer.boxes()[1].caption, errorCaption);
    QCOMPARE(answerer.boxes()[1].text, errorText);
    for (const BoxAnswerer::Box &box : answerer.boxes())
        QVERIFY(!box.hasIcon);
}

QTEST_MAIN(tst_Language)
#include "tst_language.moc"
