// The receive views kept at their end draw the model's rows straight from the model,
// ahead of the text they hold. Fed arbitrary bytes in reads of 1 to 4096 bytes, after
// every read each view drawn so must give the very pixels its own text layout draws
// once its text is brought up to the model.
//
// One offscreen application and one shown pair of views, at the window's sizes, serve
// the whole run; the views are emptied after every input.

#include "FuzzSupport.h"
#include "draw_ahead.h"
#include "view_pair.h"

#include <QApplication>
#include <QImage>

#include <fuzzer/FuzzedDataProvider.h>
#include <sanitizer/lsan_interface.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

constexpr int kMaxReadBytes = 4096;

ViewPair *g_views = nullptr;

void check(ReceiveViews &views, QPlainTextEdit *view)
{
    QImage ahead;
    QImage laidOut;
    if (!drawsAheadAsLaidOut(views, view, &ahead, &laidOut)) {
        ahead.save(QStringLiteral("draw-ahead-mismatch-ahead.png"));
        laidOut.save(QStringLiteral("draw-ahead-mismatch-laid-out.png"));
        std::fprintf(stderr, "mismatch in the %s view (images in the working folder)\n",
                     view == g_views->text ? "text" : "hex");
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    // What Qt and fontconfig set up once for the process (the font database, fallback
    // fonts for every character the views show, the glyph caches, the window) is kept
    // to its end and never freed. It is all made here, out of the leak checker's sight.
    __lsan::ScopedDisabler setUpOnce;
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static QApplication application(*argc, *argv);
    g_views = new ViewPair;
    g_views->window.show();
    ReceiveViews views(g_views->text, g_views->hex);
    QByteArray all;
    for (int byte = 0; byte < 256; ++byte)
        all += char(byte);
    for (int i = 0; i < 4; ++i) {
        views.receive(all.constData(), all.size());
        check(views, g_views->text);
        check(views, g_views->hex);
    }
    g_views->text->clear();
    g_views->hex->clear();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    {
        ReceiveViews views(g_views->text, g_views->hex);
        FuzzedDataProvider input(data, size);
        while (input.remaining_bytes() > 0) {
            const int count = input.ConsumeIntegralInRange(1, kMaxReadBytes);
            const std::vector<char> read = input.ConsumeBytes<char>(size_t(count));
            if (read.empty())
                break;
            views.receive(read.data(), qsizetype(read.size()));
            check(views, g_views->text);
            check(views, g_views->hex);
        }
    }
    // Emptied within the input, so that what the input made is freed before the leak
    // checker compares allocations and frees.
    g_views->text->clear();
    g_views->hex->clear();
    return 0;
}
