#pragma once

// Helpers shared by the fuzz targets: a check that stops the run, and fuzz input seen as
// text typed into an edit.

#include <QString>
#include <QStringView>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

// libFuzzer records an abort as a crash and keeps the input that caused it.
#define FUZZ_CHECK(condition)                                                                  \
    do {                                                                                       \
        if (!(condition)) {                                                                    \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                      \
        }                                                                                      \
    } while (0)

// The input as text: read as UTF-8 (what cannot be read becomes U+FFFD), so plain ASCII
// seeds stay readable files while every character of the BMP and beyond can still occur.
// The characters are copied into a heap block of exactly their size, with no terminator:
// AddressSanitizer reports a parser that reads one character past the end of its view.
class FuzzText {
public:
    FuzzText(const void *data, size_t size)
        : m_text(QString::fromUtf8(static_cast<const char *>(data), qsizetype(size))),
          m_exact(std::make_unique<char16_t[]>(size_t(m_text.size())))
    {
        std::copy(m_text.utf16(), m_text.utf16() + m_text.size(), m_exact.get());
    }

    const QString &string() const { return m_text; }
    QStringView view() const { return QStringView(m_exact.get(), m_text.size()); }

    // The same characters followed in memory by filler that is not part of the view.
    // A parser that reads past its view gives a different result for different filler.
    QStringView viewFollowedBy(QChar filler)
    {
        constexpr qsizetype kFillerChars = 8;
        m_padded = m_text + QString(kFillerChars, filler);
        return QStringView(m_padded).first(m_text.size());
    }

private:
    QString m_text;
    std::unique_ptr<char16_t[]> m_exact;
    QString m_padded;
};
