#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <QStringList>

#include <optional>

class QWidget;

// The interface languages; the value selects the column of the interface texts.
enum class Language : qint32 { English = 0, ChineseGB = 1, ChineseBIG5 = 2 };
// How many there are: the columns of the interface texts, the font records.
constexpr int kLanguageCount = 3;

// A window font as its language defines it, every field held as text.
struct FontRecord {
    QString name;
    QString charset; // decimal: 0 ANSI, 134 GB2312, 136 Chinese Big5
    QString size;    // decimal, points
    QString style;   // decimal bit set: 1 bold, 2 italic, 4 underline, 8 strike-out
    QString color;   // "0x" and hexadecimal 0x00BBGGRR
};

// The character sets the records name.
constexpr int kAnsiCharset = 0;
constexpr int kGb2312Charset = 134;
constexpr int kChineseBig5Charset = 136;

// A window font in Qt terms: the font and the colour of its text, none when the
// record's colour text does not read.
struct WindowFont {
    QFont font;
    std::optional<QColor> color;
};

// The record of language; a value that is none of the three gives the English record.
const FontRecord &fontRecord(Language language);

// Sets bold, italic, underline and strike-out of font to exactly the bits of style
// (1, 2, 4, 8) when style is 0 to 15; any other number leaves them as they were.
void setStyleNumber(QFont &font, int style);

// The language whose glyph forms a character set asks for: "zh-cn" for GB2312, "zh-tw"
// for Chinese Big5, empty for any other set (no preference).
QString charsetLanguage(int charset);

// The Ming/Song face the Chinese records were made for, for a character set, empty for
// any other set. On Linux "AR PL UMing CN" for GB2312 and "AR PL UMing TW" for Chinese
// Big5: at 12 points they are 16 pixels high, the line the window's layout leaves its
// captions. On Windows the system's own faces, "SimSun" and "MingLiU".
QString designFace(int charset);

// The families to request for a font name in a character set: the name first; then,
// when the set names a language, the set's design face if it is installed, and a face
// that covers the language (on Linux the one fontconfig matches for that name and
// language, on Windows the first the system lists for the writing system). The name is
// usually not installed; the design face keeps the layout's metrics, and the covering
// face draws any character the design face lacks or stands in when it is missing.
QStringList charsetFamilies(const QString &name, int charset);

// current with the record put into effect: name, character set, size, colour, then
// style. The texts are converted on every call; a field whose text does not read as
// a number (or a size that is not positive) leaves that part as it was.
WindowFont windowFont(const FontRecord &record, const QFont &current);

// Sets target's font and text colour from record. The text colour is the palette's
// WindowText, Text and ButtonText of the active and inactive groups, so labels, group
// boxes, check boxes, edits and buttons follow; disabled text keeps its own colour.
// A descendant that was given a font of its own keeps all of it and its text colours.
void applyFontRecord(QWidget *target, const FontRecord &record);

// Sets target's font (name, character set, size, colour, style) from the record of language.
void ApplyLanguageFont(QWidget *target, Language language);
