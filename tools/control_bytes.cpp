// Saves a picture of the text view showing every control byte and every byte from 0x80
// to 0x9F, each between two '|', with a line of letters to compare them with. The scale
// is the one the desktop gives (QT_SCALE_FACTOR), so one run per scale.
// Run under a real X server (xvfb-run) so the fonts are drawn as a user sees them.
//   lintaro_control_bytes FILE.png
#include "Main_Unit.h"
#include "ReceiveViews.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Bytes first to last (not the CR, which only ends a line) as "|b|b|...|", then a CR.
QByteArray fenced(int first, int last)
{
    QByteArray line("|");
    for (int b = first; b <= last; ++b) {
        if (b == '\r')
            continue;
        line.append(char(b));
        line.append('|');
    }
    line.append('\r');
    return line;
}

} // namespace

int main(int argc, char **argv)
{
    // Settings go to a folder of their own: the pictures never touch the user's.
    QTemporaryDir configHome;
    qputenv("XDG_CONFIG_HOME", configHome.path().toLocal8Bit());
    QApplication application(argc, argv);
    if (argc < 2)
        return 2;

    TfrmModule window;
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        return 1;
    const QByteArray bytes = QByteArray("|A|B|C|D|E|F|L|R|S|x|y|0|1|2|\r") + fenced(0x00, 0x0F) + fenced(0x10, 0x1F)
                             + fenced(0x7F, 0x8F) + fenced(0x90, 0x9F);
    window.views().receive(bytes.constData(), bytes.size());
    window.views().paintNow();
    QTest::qWait(200);
    // The rows written and the view's left part: what there is to see.
    constexpr int kRows = 5;
    constexpr int kCells = 36;
    const QRect shown(0, 0, int(kCells * window.moRecv->cellWidth()) + 12, kRows * window.moRecv->rowHeight() + 8);
    const QPixmap view = window.moRecv->grab(shown);
    return view.save(QString::fromLocal8Bit(argv[1])) ? 0 : 1;
}
