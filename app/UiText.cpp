/*
 * Keeps every text the user sees in one constant table, with one row per UiTextId and one column
 * per language, and hands out an entry as a QString. Callers then fill the numbered places with
 * QString::arg. Since a translation may put %3 before %2, as the Chinese send-file errors do, each
 * language keeps its own word order. An "&" in a menu text marks its keyboard letter, and "(*)" in
 * a file filter matches every file. countText writes the counts that go into those places, grouped
 * the way the language's locale groups digits.
 */
#include "UiText.h"

#include <QLocale>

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
    /* STR_LOST_BUTTON    */
    {u"Link lost - Close Communication Port", u"连接中断 - 关闭通讯阜", u"連線中斷 - 關閉通訊阜"},
    /* STR_REASON_NO_PORT_NAME */
    {u"No port is named. Type a port such as COM1 or /dev/ttyUSB0, or choose one from the list.",
     u"未指定端口。请输入端口，例如 COM1 或 /dev/ttyUSB0，或从列表中选择。",
     u"未指定連接埠。請輸入連接埠，例如 COM1 或 /dev/ttyUSB0，或從清單中選擇。"},
    /* STR_REASON_NO_DEVICE */
    {u"There is no device %1. Check that the adapter is plugged in, or choose a port from the list.",
     u"设备 %1 不存在。请检查转接器是否已插好，或从列表中选择端口。",
     u"裝置 %1 不存在。請檢查轉接器是否已插好，或從清單中選擇連接埠。"},
    /* STR_REASON_PERMISSION */
    {u"You may not open %1. Add your user to the group \"%2\" (sudo usermod -aG %2 $USER), then log out and log in again.",
     u"没有开启 %1 的权限。请将您的用户加入“%2”用户组（sudo usermod -aG %2 $USER），然后注销并重新登录。",
     u"沒有開啟 %1 的權限。請將您的使用者加入「%2」群組（sudo usermod -aG %2 $USER），然後登出再重新登入。"},
    /* STR_REASON_PERMISSION_NO_GROUP */
    {u"You may not open %1. Ask the administrator for access to it.",
     u"没有开启 %1 的权限。请向管理员申请访问权限。",
     u"沒有開啟 %1 的權限。請向系統管理員申請存取權限。"},
    /* STR_REASON_PERMISSION_OWNER_ONLY */
    {u"You may not open %1: only its owner, %2, may. Ask the administrator for a udev rule that gives a group "
     u"read and write access to it (such as GROUP=\"dialout\", MODE=\"0660\"), then join that group and log in again.",
     u"没有开启 %1 的权限：只有其拥有者 %2 可以开启。请让管理员添加一条 udev 规则，授予某个用户组读写权限"
     u"（例如 GROUP=\"dialout\", MODE=\"0660\"），然后加入该用户组并重新登录。",
     u"沒有開啟 %1 的權限：只有其擁有者 %2 可以開啟。請系統管理員新增一條 udev 規則，授予某個群組讀寫權限"
     u"（例如 GROUP=\"dialout\", MODE=\"0660\"），然後加入該群組並重新登入。"},
    /* STR_REASON_BUSY */
    {u"%1 is in use by %2 (process %3). Close that program, then open the port again.",
     u"%1 正被 %2（进程 %3）占用。请关闭该程序，然后再次开启。",
     u"%1 正由 %2（處理程序 %3）使用中。請關閉該程式，然後再次開啟。"},
    /* STR_REASON_BUSY_UNKNOWN */
    {u"%1 is in use by another program. Close it, then open the port again.",
     u"%1 正被其他程序占用。请关闭该程序，然后再次开启。",
     u"%1 正由其他程式使用中。請關閉該程式，然後再次開啟。"},
    /* STR_REASON_NOT_SERIAL */
    {u"%1 is not a serial port. Choose a serial device such as /dev/ttyUSB0 or COM1.",
     u"%1 不是串口。请选择串口设备，例如 /dev/ttyUSB0 或 COM1。",
     u"%1 不是序列埠。請選擇序列裝置，例如 /dev/ttyUSB0 或 COM1。"},
    /* STR_REASON_MODE: %2 is one of the STR_MODE_ texts */
    {u"The speed \"%1\" does not read: %2 Write it as baud,parity,data bits,stop bits, such as 115200,n,8,1.",
     u"速率“%1”无法识别：%2请按 波特率,校验位,数据位,停止位 的格式填写，例如 115200,n,8,1。",
     u"速率「%1」無法辨識：%2請依 鮑率,同位元,資料位元,停止位元 的格式填寫，例如 115200,n,8,1。"},
    /* STR_MODE_BAUD      */
    {u"the baud rate \"%1\" is not a whole number above 0.",
     u"波特率“%1”不是大于 0 的整数。",
     u"鮑率「%1」不是大於 0 的整數。"},
    /* STR_MODE_BAUD_TOO_LARGE */
    {u"the baud rate \"%1\" is too large: the largest accepted is %2.",
     u"波特率“%1”太大：最大可接受 %2。",
     u"鮑率「%1」太大：最大可接受 %2。"},
    /* STR_MODE_PARITY    */
    {u"the parity \"%1\" is none of n, e, o, m, s.",
     u"校验位“%1”不是 n、e、o、m、s 之一。",
     u"同位元「%1」不是 n、e、o、m、s 之一。"},
    /* STR_MODE_DATA_BITS */
    {u"the data bits \"%1\" are not 5, 6, 7 or 8.",
     u"数据位“%1”不是 5、6、7 或 8。",
     u"資料位元「%1」不是 5、6、7 或 8。"},
    /* STR_MODE_STOP_BITS */
    {u"the stop bits \"%1\" are not 1, 1.5 or 2.",
     u"停止位“%1”不是 1、1.5 或 2。",
     u"停止位元「%1」不是 1、1.5 或 2。"},
    /* STR_MODE_FLOW      */
    {u"the flow control \"%1\" is neither x (XON/XOFF) nor p (RTS/CTS).",
     u"流控“%1”既不是 x（XON/XOFF）也不是 p（RTS/CTS）。",
     u"流量控制「%1」既不是 x（XON/XOFF）也不是 p（RTS/CTS）。"},
    /* STR_MODE_EXTRA     */
    {u"it has more than five fields (\"%1\" is one too many).",
     u"字段超过五个（“%1”是多余的）。",
     u"欄位超過五個（「%1」是多餘的）。"},
    /* STR_REASON_REFUSED_SETTING: %2 is one of the STR_SETTING_ texts */
    {u"%1 does not take the %2 of the speed \"%3\" and was left as it was. Choose a setting the device supports.",
     u"%1 不接受速率“%3”中的%2，已保持原样。请选择设备支持的设置。",
     u"%1 不接受速率「%3」中的%2，已維持原狀。請選擇裝置支援的設定。"},
    /* STR_SETTING_BAUD   */ {u"baud rate %1", u"波特率 %1", u"鮑率 %1"},
    /* STR_SETTING_PARITY */ {u"parity %1", u"校验位 %1", u"同位元 %1"},
    /* STR_SETTING_DATA_BITS */ {u"%1 data bits", u"数据位 %1", u"資料位元 %1"},
    /* STR_SETTING_STOP_BITS */ {u"%1 stop bits", u"停止位 %1", u"停止位元 %1"},
    /* STR_SETTING_FLOW   */ {u"flow control %1", u"流控 %1", u"流量控制 %1"},
    /* STR_REASON_BAD_ADDRESS */
    {u"\"%1\" is not the IPv4 address of a host. Type four numbers such as 192.168.1.101; names are not looked up.",
     u"“%1”不是主机的 IPv4 地址。请输入四个数字，例如 192.168.1.101；不会解析主机名。",
     u"「%1」不是主機的 IPv4 位址。請輸入四個數字，例如 192.168.1.101；不會查詢主機名稱。"},
    /* STR_REASON_BAD_PORT */
    {u"\"%1\" is not a TCP port. Type a number from 1 to 65535.",
     u"“%1”不是 TCP 端口。请输入 1 到 65535 之间的数字。",
     u"「%1」不是 TCP 連接埠。請輸入 1 到 65535 之間的數字。"},
    /* STR_REASON_REFUSED */
    {u"%1 refused the connection on port %2: no server listens there. Check the port, and that the server is running.",
     u"%1 拒绝了端口 %2 上的连接：该端口上没有服务器在监听。请检查端口，并确认服务器正在运行。",
     u"%1 拒絕了連接埠 %2 上的連線：該連接埠上沒有伺服器在監聽。請檢查連接埠，並確認伺服器正在執行。"},
    /* STR_REASON_NO_ANSWER */
    {u"%1 did not answer on port %2 within 21 s. Check the address, and that the device is switched on and on this network.",
     u"%1 在 21 秒内没有响应端口 %2 上的连接。请检查地址，并确认设备已开机且在同一网络中。",
     u"%1 在 21 秒內沒有回應連接埠 %2 上的連線。請檢查位址，並確認裝置已開機且在同一網路中。"},
    /* STR_REASON_UNREACHABLE */
    {u"%1 cannot be reached: this computer has no route to it. Check the address and the network settings.",
     u"无法连到 %1：本机没有通往该地址的路由。请检查地址和网络设置。",
     u"無法連到 %1：本機沒有通往該位址的路由。請檢查位址與網路設定。"},
    /* STR_REASON_SYSTEM  */
    {u"The system reports: %1", u"系统报告：%1", u"系統回報：%1"},
    /* STR_CAPTURE_MENU   */ {u"&Capture to File…", u"捕获到文件(&C)…", u"擷取到檔案(&C)…"},
    /* STR_STOP_CAPTURE_MENU */ {u"S&top Capture", u"停止捕获(&T)", u"停止擷取(&T)"},
    /* STR_CAPTURE_TITLE  */ {u"Capture to File", u"捕获到文件", u"擷取到檔案"},
    /* STR_CAPTURE_RAW_FILTER: the "(*)" lists every file */
    {u"Raw bytes (*)", u"原始字节 (*)", u"原始位元組 (*)"},
    /* STR_CAPTURE_LOG_FILTER */
    {u"Timestamped log (*)", u"带时间戳的日志 (*)", u"附時間戳記的記錄 (*)"},
    /* STR_CAPTURE_LOOK_IN */ {u"Look in:", u"查找范围:", u"搜尋位置:"},
    /* STR_CAPTURE_FILE_NAME */ {u"File name:", u"文件名:", u"檔案名稱:"},
    /* STR_CAPTURE_FORMAT */ {u"Format:", u"格式:", u"格式:"},
    /* STR_CAPTURE_BUTTON */ {u"Capture", u"捕获", u"擷取"},
    /* STR_CANCEL_BUTTON  */ {u"Cancel", u"取消", u"取消"},
    /* STR_CAPTURE_EXISTS */
    {u"%1 already exists. Add the capture to its end, or replace it?",
     u"%1 已存在。要将捕获内容追加到文件末尾，还是替换它?",
     u"%1 已存在。要將擷取內容附加到檔案末尾，還是取代它?"},
    /* STR_APPEND_BUTTON  */ {u"&Append", u"追加(&A)", u"附加(&A)"},
    /* STR_REPLACE_BUTTON */ {u"&Replace", u"替换(&R)", u"取代(&R)"},
    /* STR_CAPTURE_OPEN_ERROR */
    {u"Cannot capture to %1.", u"无法捕获到 %1。", u"無法擷取到 %1。"},
    /* STR_CAPTURE_WRITE_ERROR */
    {u"Capture to %1 stopped: the file could not be written. What was written before stays in it.",
     u"捕获到 %1 已停止：无法写入文件。之前写入的内容仍保留在文件中。",
     u"擷取到 %1 已停止：無法寫入檔案。之前寫入的內容仍保留在檔案中。"},
    /* STR_CAPTURE_REMOVED */
    {u"Capture to %1 stopped: the file was removed or renamed, so nothing more could be written to it.",
     u"捕获到 %1 已停止：文件已被删除或重命名，无法再写入。",
     u"擷取到 %1 已停止：檔案已被刪除或重新命名，無法再寫入。"},
    /* STR_CAPTURE_TOO_SLOW: %2 the bytes that never reached the file */
    {u"Capture to %1 stopped: the file does not take the bytes as fast as they arrive. "
     u"%2 bytes that waited for it were not written; what it took before is kept.",
     u"捕获到 %1 已停止：文件接收数据的速度跟不上数据到达的速度。"
     u"等待写入的 %2 字节未能写入；之前已写入的内容仍然保留。",
     u"擷取到 %1 已停止：檔案接收資料的速度跟不上資料到達的速度。"
     u"等待寫入的 %2 位元組未能寫入；之前已寫入的內容仍然保留。"},
    /* STR_CAPTURE_GAVE_UP: %2 the bytes that never reached the file, %3 the wait in seconds */
    {u"Capture to %1 stopped: the file took nothing for %3 seconds, so %2 bytes that waited for it "
     u"were not written. What it took before is kept.",
     u"捕获到 %1 已停止：文件在 %3 秒内没有接收任何数据，等待写入的 %2 字节未能写入。之前已写入的内容仍然保留。",
     u"擷取到 %1 已停止：檔案在 %3 秒內沒有接收任何資料，等待寫入的 %2 位元組未能寫入。之前已寫入的內容仍然保留。"},
    /* STR_CAPTURE_NO_READER */
    {u"No program reads from this pipe. Start the program that reads it, then capture again.",
     u"没有程序在读取这个管道。请先启动读取它的程序，然后重新捕获。",
     u"沒有程式在讀取這個管道。請先啟動讀取它的程式，然後重新擷取。"},
    /* STR_STATUS_CAPTURE_FINISHING: %2 the bytes still to be written */
    {u"Finishing capture to %1: %2 bytes to write", u"捕获到 %1 正在收尾：还有 %2 字节待写入",
     u"擷取到 %1 正在收尾：尚有 %2 位元組待寫入"},
    /* STR_STATUS_CAPTURE_FINISHED: %2 the file's size */
    {u"Capture to %1 finished: %2 bytes", u"捕获到 %1 已结束：共 %2 字节", u"擷取到 %1 已結束：共 %2 位元組"},
    /* STR_STATUS_CAPTURE_STOPPED: %2 the bytes the file took */
    {u"Capture to %1 stopped: %2 bytes written", u"捕获到 %1 已停止：已写入 %2 字节",
     u"擷取到 %1 已停止：已寫入 %2 位元組"},
    /* STR_CAPTURE_EXIT_UNWRITTEN: %2 the bytes that never reached the file, %3 the wait in seconds */
    {u"Lintaro closed before the capture to %1 was finished: %2 bytes that waited for the file were not written "
     u"within %3 seconds. What it took before is kept.",
     u"Lintaro 关闭前，捕获到 %1 未能完成：等待写入的 %2 字节在 %3 秒内未能写入文件。之前已写入的内容仍然保留。",
     u"Lintaro 關閉前，擷取到 %1 未能完成：等待寫入的 %2 位元組在 %3 秒內未能寫入檔案。之前已寫入的內容仍然保留。"},
    /* STR_REASON_SYSTEM_WORDS */
    {u"The system reports: %1", u"系统报告（原文）：%1", u"系統回報（原文）：%1"},
    /* STR_ERRNO_ENOSPC */ {u"No space left on device", u"设备上没有剩余空间", u"裝置上沒有剩餘空間"},
    /* STR_ERRNO_EDQUOT */ {u"Disk quota exceeded", u"超出磁盘配额", u"超出磁碟配額"},
    /* STR_ERRNO_EFBIG  */ {u"File too large", u"文件过大", u"檔案過大"},
    /* STR_ERRNO_EACCES */ {u"Permission denied", u"权限不足", u"權限不足"},
    /* STR_ERRNO_EPERM  */ {u"Operation not permitted", u"操作不被允许", u"操作不被允許"},
    /* STR_ERRNO_EROFS  */ {u"Read-only file system", u"只读文件系统", u"唯讀檔案系統"},
    /* STR_ERRNO_ENOENT */ {u"No such file or directory", u"文件或目录不存在", u"檔案或目錄不存在"},
    /* STR_ERRNO_ENOTDIR */ {u"Not a directory", u"路径中有一部分不是目录", u"路徑中有一部分不是目錄"},
    /* STR_ERRNO_EISDIR */ {u"Is a directory", u"目标是目录，不是文件", u"目標是目錄，不是檔案"},
    /* STR_ERRNO_ENAMETOOLONG */ {u"File name too long", u"文件名过长", u"檔案名稱過長"},
    /* STR_ERRNO_EIO    */ {u"Input/output error", u"输入/输出错误", u"輸入/輸出錯誤"},
    /* STR_ERRNO_EPIPE  */ {u"Broken pipe", u"管道已断开", u"管道已中斷"},
    /* STR_ERRNO_ENXIO  */ {u"No such device or address", u"设备或地址不存在", u"裝置或位址不存在"},
    /* STR_STATUS_COUNTS  */ {u"Received: %1  Sent: %2", u"接收: %1  发送: %2", u"接收: %1  發送: %2"},
    /* STR_STATUS_CAPTURE */
    {u"Capturing to %1: %2 bytes", u"捕获到 %1: %2 字节", u"擷取到 %1: %2 位元組"},
    /* STR_COPY_MENU      */ {u"&Copy", u"复制(&C)", u"複製(&C)"},
    /* STR_SELECT_ALL_MENU */ {u"Select &All", u"全选(&A)", u"全選(&A)"},
    /* STR_WIN_REASON_NO_PORT_NAME */
    {u"No port is named. Type a port such as COM1, or choose one from the list.",
     u"未指定端口。请输入端口，例如 COM1，或从列表中选择。",
     u"未指定連接埠。請輸入連接埠，例如 COM1，或從清單中選擇。"},
    /* STR_WIN_REASON_NO_DEVICE */
    {u"There is no port %1. See which ports this computer has under Ports (COM & LPT) in Device Manager, "
     u"and check the cable and the adapter's driver.",
     u"端口 %1 不存在。请在设备管理器的“端口 (COM 和 LPT)”下查看本机有哪些端口，并检查连接线和转接器的驱动程序。",
     u"連接埠 %1 不存在。請在裝置管理員的「連接埠 (COM 和 LPT)」下查看本機有哪些連接埠，並檢查連接線和轉接器的驅動程式。"},
    /* STR_WIN_REASON_ACCESS_DENIED */
    {u"Windows denies access to %1. Close any program that may use it, or ask the administrator for access.",
     u"Windows 拒绝访问 %1。请关闭可能正在使用它的程序，或向管理员申请访问权限。",
     u"Windows 拒絕存取 %1。請關閉可能正在使用它的程式，或向系統管理員申請存取權限。"},
    /* STR_WIN_REASON_BUSY */
    {u"%1 is in use by another program (a terminal, a modem or synchronisation tool). Close it, then open the "
     u"port again.",
     u"%1 正被其他程序（终端、调制解调器或同步工具）占用。请关闭该程序，然后再次开启。",
     u"%1 正由其他程式（終端機、數據機或同步工具）使用中。請關閉該程式，然後再次開啟。"},
    /* STR_WIN_REASON_NOT_SERIAL */
    {u"%1 is not a serial port. Choose a COM port from the list.",
     u"%1 不是串口。请从列表中选择 COM 端口。",
     u"%1 不是序列埠。請從清單中選擇 COM 連接埠。"},
    /* STR_NEW_ROWS_MARK  */ {u"\u2193 %1 new rows", u"\u2193 %1 行新数据", u"\u2193 %1 行新資料"},
    /* STR_SEND_FILE_MENU */ {u"Send &File…", u"发送文件(&F)…", u"發送檔案(&F)…"},
    /* STR_SEND_FILE_TITLE */ {u"Send File", u"发送文件", u"發送檔案"},
    /* STR_SEND_FILE_FILTER: the "(*)" lists every file */
    {u"All files (*)", u"所有文件 (*)", u"所有檔案 (*)"},
    /* STR_SEND_FILE_OPEN_ERROR */
    {u"Cannot send %1: it cannot be read.", u"无法发送 %1：无法读取该文件。", u"無法發送 %1：無法讀取該檔案。"},
    /* STR_SEND_FILE_NOT_A_FILE */
    {u"Cannot send %1: it is not a file but a folder, a pipe or a device. Choose a file.",
     u"无法发送 %1：它不是文件，而是文件夹、管道或设备。请选择一个文件。",
     u"無法發送 %1：它不是檔案，而是資料夾、管道或裝置。請選擇一個檔案。"},
    /* STR_SEND_FILE_READ_ERROR: %2 the bytes sent, %3 the file's size */
    {u"Sending %1 stopped after %2 of %3 bytes: the file could not be read on.",
     u"发送 %1 已在 %3 字节中的 %2 字节后停止：无法继续读取文件。",
     u"發送 %1 已在 %3 位元組中的 %2 位元組後停止：無法繼續讀取檔案。"},
    /* STR_SEND_FILE_LOST: %2 the bytes sent, %3 the file's size */
    {u"Sending %1 stopped after %2 of %3 bytes: the link was lost.",
     u"发送 %1 已在 %3 字节中的 %2 字节后停止：连接已中断。",
     u"發送 %1 已在 %3 位元組中的 %2 位元組後停止：連線已中斷。"},
    /* STR_SEND_FILE_SHRUNK: %2 the bytes sent, %3 the file's size at the start */
    {u"Sending %1 stopped after %2 of %3 bytes: the file became shorter while it was sent.",
     u"发送 %1 已在 %3 字节中的 %2 字节后停止：文件在发送过程中被截短了。",
     u"發送 %1 已在 %3 位元組中的 %2 位元組後停止：檔案在發送過程中被截短了。"},
    /* STR_STATUS_SENDING: %1 the share sent, in percent */
    {u"Sending: %1 %", u"发送中: %1 %", u"發送中: %1 %"},
    /* STR_STATUS_SENT_FILE */
    {u"File sent: %1 bytes", u"文件已发送: %1 字节", u"檔案已發送: %1 位元組"},
    /* STR_STATUS_SEND_STOPPED: %1 the share sent, in percent */
    {u"File stopped at %1 %", u"文件发送停止于 %1 %", u"檔案發送停止於 %1 %"},
    /* STR_STOP_SENDING_BUTTON */ {u"Stop", u"停止", u"停止"},
    /* STR_STATUS_FRAME_TOO_LONG: %1 the frame's bytes, %2 the most a frame may have */
    {u"Frame not sent: %1 bytes, at most %2", u"帧未发送：共 %1 字节，最多允许 %2 字节",
     u"訊框未發送：共 %1 位元組，最多允許 %2 位元組"},
    /* STR_STATUS_REPLY: %1 milliseconds with a tenth */
    {u"Reply: %1 ms", u"回应: %1 ms", u"回應: %1 ms"},
    /* STR_STATUS_REPLY_WAITING */ {u"Reply: …", u"回应: …", u"回應: …"},
    /* STR_STATUS_NO_REPLY */ {u"No reply", u"无回应", u"無回應"},
    /* STR_STATUS_SELECTED */ {u"Selected: %1 B", u"选取: %1 字节", u"選取: %1 位元組"},
    /* STR_TIP_DECIMAL: %1 the byte's value */ {u"Decimal: %1", u"十进制: %1", u"十進位: %1"},
    /* STR_TIP_PLACE: %1 its place, 1 for the first byte */
    {u"Byte %1 since the link opened", u"开启连接后的第 %1 个字节", u"開啟連線後的第 %1 個位元組"},
    /* STR_TIP_LINE_END: %1 the byte and its name */
    {u"%1: ends the line", u"%1：结束该行", u"%1：結束該行"},
    /* STR_TIP_NO_CHARACTER */
    {u"no character in Windows-1252", u"Windows-1252 中无此字符", u"Windows-1252 中無此字元"},
}};

} // namespace

// Only looks up a text by row and column and never fills placeholders. A row is found by its id
// alone, so the rows must stay in the order of the UiTextId values. arg fills every copy of a
// number at once. STR_REASON_PERMISSION with the group dialout therefore reads: Add your user to
// the group "dialout" (sudo usermod -aG dialout $USER).
QString UiText(UiTextId id, Language language)
{
    // The column is the language's numeric value, so the enum must follow the column order given
    // above the table. If English is 0, UiText(STR_SEND_BUTTON, Language::English) reads row
    // STR_SEND_BUTTON, column 0, and returns "Send".
    const int column = static_cast<int>(language);
    // A negative id or language, or one at or past UiTextCount or kLanguageCount, returns an empty
    // string. std::array's operator[] checks no bounds, so indexing with such a value would read
    // past the table.
    if (id < 0 || id >= UiTextCount || column < 0 || column >= kLanguageCount)
        return {};
    // fromUtf16 reads the stored text up to its terminating zero and builds a new QString each
    // call, while the table itself never changes. Placeholders come back as they stand for the
    // caller to fill. The lone percent sign in "Sending: %1 %" survives arg, because arg replaces
    // a percent sign only when a digit follows it.
    return QString::fromUtf16(kTexts[id][column]);
}

// Writes count with the digit grouping of the language's locale, for the byte counts in the status
// bar and the send-file errors. In English, 1234567 becomes "1,234,567". The count reaches arg as
// text, so arg does not format it again.
QString countText(qint64 count, Language language)
{
    switch (language) {
    case Language::ChineseGB:
        // Simplified Chinese as used in China, the script given together with the country, to
        // match the table's second column.
        return QLocale(QLocale::Chinese, QLocale::SimplifiedHanScript, QLocale::China).toString(count);
    case Language::ChineseBIG5:
        // Traditional Chinese as used in Taiwan, to match the table's third column.
        return QLocale(QLocale::Chinese, QLocale::TraditionalHanScript, QLocale::Taiwan).toString(count);
    case Language::English:
        break;
    }
    // English, and any value outside the enum, falls through to US English. So countText always
    // returns a number, while UiText returns an empty string for a language it does not know.
    return QLocale(QLocale::English, QLocale::UnitedStates).toString(count);
}
