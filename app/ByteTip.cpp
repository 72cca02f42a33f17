/*
 * Builds the tooltip text for a hovered received byte. nameOf turns a byte into its two-digit hex
 * code followed by a name or the character shown, and byteTipText stacks that name, the decimal
 * value and the byte's place into lines joined by newlines. A name is looked for first in the
 * control table for 0x00 to 0x1F, then in the short list of other named bytes, and only then taken
 * from the character the receive views draw. The Language value picks the column of every word
 * table.
 */
#include "ByteTip.h"

#include "ControlNames.h"
#include "ReceiveModel.h"
#include "UiText.h"

#include <array>

namespace {

using Words = std::array<const char16_t *, kLanguageCount>;

// The words of the control bytes' names, 0x00 to 0x1F, in the interface languages.
constexpr std::array<Words, 0x20> kControlWords = {{
    {u"null", u"空字符", u"空字元"},
    {u"start of heading", u"标题开始", u"標題開始"},
    {u"start of text", u"正文开始", u"本文開始"},
    {u"end of text", u"正文结束", u"本文結束"},
    {u"end of transmission", u"传输结束", u"傳輸結束"},
    {u"enquiry", u"询问", u"詢問"},
    {u"acknowledge", u"确认", u"確認"},
    {u"bell", u"响铃", u"響鈴"},
    {u"backspace", u"退格", u"退格"},
    {u"horizontal tab", u"水平制表", u"水平定位"},
    {u"line feed", u"换行", u"換行"},
    {u"vertical tab", u"垂直制表", u"垂直定位"},
    {u"form feed", u"换页", u"換頁"},
    {u"carriage return", u"回车", u"歸位"},
    {u"shift out", u"移出", u"移出"},
    {u"shift in", u"移入", u"移入"},
    {u"data link escape", u"数据链路转义", u"資料鏈結跳脫"},
    {u"device control 1, XON", u"设备控制 1，XON", u"裝置控制 1，XON"},
    {u"device control 2", u"设备控制 2", u"裝置控制 2"},
    {u"device control 3, XOFF", u"设备控制 3，XOFF", u"裝置控制 3，XOFF"},
    {u"device control 4", u"设备控制 4", u"裝置控制 4"},
    {u"negative acknowledge", u"否定确认", u"否定確認"},
    {u"synchronous idle", u"同步空闲", u"同步閒置"},
    {u"end of transmission block", u"传输块结束", u"傳輸區塊結束"},
    {u"cancel", u"取消", u"取消"},
    {u"end of medium", u"介质结束", u"媒體結束"},
    {u"substitute", u"替换", u"替代"},
    {u"escape", u"转义", u"跳脫"},
    {u"file separator", u"文件分隔符", u"檔案分隔符"},
    {u"group separator", u"组分隔符", u"群組分隔符"},
    {u"record separator", u"记录分隔符", u"記錄分隔符"},
    {u"unit separator", u"单元分隔符", u"單元分隔符"},
}};

// Bytes that show as a blank, a stand-in or nothing a reader would name: their names.
struct Named {
    // The byte this entry names; entries are found by a linear scan, so each byte should appear
    // once.
    quint8 byte;
    const char *abbreviation;
    Words words;
};
constexpr Named kOtherNames[] = {
    {0x7F, "DEL", {u"delete", u"删除", u"刪除"}},
    {0x20, "SP", {u"space", u"空格", u"空格"}},
    {0xA0, "NBSP", {u"no-break space", u"不换行空格", u"不換行空格"}},
    {0xAD, "SHY", {u"soft hyphen", u"软连字符", u"軟連字號"}},
};

// The replacement character; a byte that shows as it gets the no-character wording instead of a
// glyph.
constexpr char16_t kReplacement = 0xFFFD;

// "0A LF, line feed", "41 A", "81, no character in Windows-1252".
QString nameOf(quint8 byte, Language language)
{
    const QString hex = QString::asprintf("%02X", byte);
    // The Language value is the column index into every Words array, so the enum's order must
    // match the tables' column order.
    const int column = static_cast<int>(language);
    // All of 0x00 to 0x1F sit in the table, indexed by the byte itself; 0x0D gives "0D",
    // controlAbbreviation's text, then "carriage return".
    if (byte < kControlWords.size())
        return hex + u' ' + QLatin1String(controlAbbreviation(byte)) + QStringLiteral(", ")
               + QString::fromUtf16(kControlWords[byte][size_t(column)]);
    // Checked only after the control table, so these four bytes outrank their drawn character;
    // 0x20 gives "20 SP, space".
    for (const Named &named : kOtherNames) {
        if (named.byte == byte)
            return hex + u' ' + QLatin1String(named.abbreviation) + QStringLiteral(", ") + QString::fromUtf16(named.words[size_t(column)]);
    }
    // Any other byte is named by the character the views draw for it, so 0x41 gives "41 A".
    const QChar shown = byteToDisplayChar(byte);
    if (shown == QChar(kReplacement))
        return hex + QStringLiteral(", ") + UiText(STR_TIP_NO_CHARACTER, language);
    return hex + u' ' + shown;
}

} // namespace

QString byteTipText(const ReceiveViews::HoveredByte &byte, Language language)
{
    QStringList lines;
    // With no value, the tip holds only the place line.
    if (byte.value) {
        QString name = nameOf(*byte.value, language);
        // A byte that ends a line has its whole name put into the line-end phrase's %1.
        if (byte.lineEnd)
            name = UiText(STR_TIP_LINE_END, language).arg(name);
        lines << name << UiText(STR_TIP_DECIMAL, language).arg(*byte.value);
    }
    // The place line is always present.
    lines << UiText(STR_TIP_PLACE, language).arg(countText(byte.place, language));
    return lines.join(u'\n');
}
