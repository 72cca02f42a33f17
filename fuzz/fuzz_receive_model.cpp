// The receive model and its views against the reference renderer (per-block rendering
// on real text views), fed arbitrary bytes in blocks of 1 to 1024 bytes, with
// double-clicks on either view and closes and reopens between blocks, bulk reads of
// several blocks, and selections in either view. After every step both views' texts,
// their rows and all four counters must be identical, every row must show the bytes it
// stands for, and a selection must be lit in the other view over the same bytes.
//
// The input's first byte picks the views' width (the window's, a narrow or a wide one);
// the rest is a sequence of steps: one byte picks the step, then a block takes the size
// it names (1 to 1024) and that many bytes; a selection takes its view and where it
// starts and ends, counted from the view's first shown position.

#include "FuzzSupport.h"
#include "ReceiveDiff.h"

#include <QApplication>

#include <fuzzer/FuzzedDataProvider.h>
#include <sanitizer/lsan_interface.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    // What Qt and fontconfig set up once for the process (the font database, fallback
    // fonts for every character the views show, the layouts' caches) is kept to its end
    // and never freed. It is all made here, out of the leak checker's sight.
    __lsan::ScopedDisabler setUpOnce;
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static QApplication application(*argc, *argv);
    ReceiveDiff diff;
    QByteArray all;
    for (int byte = 0; byte < 256; ++byte)
        all += char(byte);
    for (int i = 0; i < 8; ++i)
        diff.block(all + QByteArray(200, 'x') + '\r');
    FUZZ_CHECK(diff.mismatch().isEmpty());
    return 0;
}

namespace {

// View widths in pixels: the window's, and 35, 150 and 12 characters a row.
constexpr int kWidths[] = {ViewPair::kDesignWidth, 300, 1200, 120};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider input(data, size);
    ReceiveDiff diff(kWidths[input.ConsumeIntegralInRange<size_t>(0, std::size(kWidths) - 1)]);
    while (input.remaining_bytes() > 0) {
        const uint8_t step = input.ConsumeIntegral<uint8_t>();
        if (step < 232) {
            const int count = input.ConsumeIntegralInRange(1, int(kBlockSize));
            const std::vector<char> block = input.ConsumeBytes<char>(size_t(count));
            if (block.empty())
                break;
            diff.block(QByteArrayView(block.data(), qsizetype(block.size())));
        } else if (step < 238) {
            diff.clearText();
        } else if (step < 244) {
            diff.clearHex();
        } else if (step < 250) {
            diff.reopen();
        } else if (step >= 253) {
            ReceiveView *view = step == 255 ? diff.modelWidgets().hex : diff.modelWidgets().text;
            const qint64 start = view->pane()->firstShownPosition();
            const qint64 first = start + input.ConsumeIntegral<uint16_t>();
            const qint64 last = start + input.ConsumeIntegral<uint16_t>();
            const QString why = diff.select(step == 255, first, last);
            if (!why.isEmpty()) {
                std::fprintf(stderr, "selection: %s\n", qPrintable(why));
                std::abort();
            }
        } else {
            const int count = input.ConsumeIntegralInRange(1, 4 * int(kBlockSize));
            const std::vector<char> bytes = input.ConsumeBytes<char>(size_t(count));
            if (bytes.empty())
                break;
            diff.bulk(QByteArrayView(bytes.data(), qsizetype(bytes.size())));
        }
        const QString why = diff.mismatch();
        if (!why.isEmpty()) {
            std::fprintf(stderr, "mismatch: %s\n", qPrintable(why));
            std::abort();
        }
    }
    return 0;
}
