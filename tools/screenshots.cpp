// Saves a picture of the main window in each interface language, for the README.
// Run under a real X server (xvfb-run) so the fonts are drawn as a user sees them.
#include "Main_Unit.h"
#include "ReceiveViews.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QTest>

int main(int argc, char **argv)
{
    // Settings go to a folder of their own: the pictures never touch the user's.
    QTemporaryDir configHome;
    qputenv("XDG_CONFIG_HOME", configHome.path().toLocal8Bit());
    QApplication application(argc, argv);
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    QDir().mkpath(folder);

    TfrmModule window;
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        return 1;
    // Sample traffic, so the views show what received bytes look like.
    static const char kSample[] = "Hello device\r\nTEMP=21.5\x00\x7f\r\x01\x02\x03 OK\r";
    const QByteArray sample(kSample, sizeof kSample - 1);
    window.views().receive(sample.constData(), sample.size());
    // The status bar as it is during a session: the bytes counted, a capture running.
    window.ReceivedBytes = sample.size();
    window.startCapture(configHome.filePath(QStringLiteral("lintaro-20260301-120509")), CaptureFormat::Raw, false);

    const struct {
        QAction *item;
        const char *file;
    } shots[] = {{window.mnuEnglish, "lintaro-en.png"},
                 {window.mnuSimplified, "lintaro-zh_CN.png"},
                 {window.mnuTraditional, "lintaro-zh_TW.png"}};
    for (const auto &shot : shots) {
        shot.item->trigger();
        QTest::qWait(200);
        if (!window.grab().save(folder + QLatin1Char('/') + QLatin1String(shot.file)))
            return 1;
    }
    return 0;
}
