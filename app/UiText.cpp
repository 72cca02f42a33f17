#include "UiText.h"

#include <array>

namespace {

using Row = std::array<const char16_t *, kLanguageCount>;

// Columns: English, Simplified Chinese, Traditional Chinese. Parentheses, colons and
// exclamation marks are ASCII; the comma and full stop of the About texts are full-width.
constexpr std::array<Row, UiTextCount> kTexts = {{
    /* STR_TITLE          */ {u"Lintaro 0140", u"Lintaro 0140", u"Lintaro 0140"},
    /* STR_LANGUAGE_MENU  */ {u"&Language", u"语言(&Language)", u"語言(&Language)"},
    /* STR_FILE_MENU      */ {u"&File", u"档案(&F)", u"檔案(&F)"},
    /* STR_ABOUT_TITLE    */ {u"About", u"关于", u"關於"},
    /* STR_ABOUT_MENU     */ {u"&About", u"关于(&A)", u"關於(&A)"},
    /* STR_EXIT_MENU      */ {u"E&xit", u"离开(&x)", u"離開(&x)"},
    /* STR_LANGUAGE_ITEMS */ {u"&English", u"&Simplified chinese(简体)", u"&Traditional chinese(繁體)"},
    /* STR_ERROR_TITLE    */ {u"Error message", u"错误讯息", u"錯誤訊息"},
    /* STR_OPEN_ERROR     */ {u"Open communication port error!", u"开启通讯阜错误!", u"開啟通訊阜錯誤!"},
    /* STR_COM_TAB        */ {u"COM", u"串列", u"串列"},
    /* STR_NET_TAB        */ {u"NET", u"网路", u"網路"},
    /* STR_SPEED_LABEL    */ {u"Speed:", u"速率:", u"速率:"},
    /* STR_PORT_LABEL     */ {u"Port:", u"连接阜:", u"連接阜:"},
    /* STR_RECEIVE_GROUP  */ {u"Receive data", u"接收资料", u"接收資料"},
    /* STR_SEND_GROUP     */ {u"Send data", u"发送资料", u"發送資料"},
    /* STR_SEND_BUTTON    */ {u"Send", u"发送", u"發送"},
    /* STR_OPEN_BUTTON    */ {u"Open Communication Port", u"开启通讯阜", u"開啟通訊阜"},
    /* STR_CLOSE_BUTTON   */ {u"Close Communication Port", u"关闭通讯阜", u"關閉通訊阜"},
    /* STR_ABOUT_TEXT     */
    {u"This tool support net and serial communication test.",
     u"本程式为通讯测试程式，提供网路与串口通讯测试使用。",
     u"本程式為通訊測試程式，提供網路與串口通訊測試使用。"},
}};

} // namespace

QString UiText(UiTextId id, Language language)
{
    const int column = static_cast<int>(language);
    if (id < 0 || id >= UiTextCount || column < 0 || column >= kLanguageCount)
        return {};
    return QString::fromUtf16(kTexts[id][column]);
}
