#include "Console.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <windows.h>

namespace {

const wchar_t kCaption[] = L"Lintaro";

// Where text for the standard handle which goes: the file or pipe it was sent to, or the
// console of the program that started this one (cmd.exe, PowerShell). A program started
// from Explorer has neither.
struct Output {
    HANDLE handle = INVALID_HANDLE_VALUE;
    bool console = false;
};

Output outputFor(DWORD which)
{
    const HANDLE given = ::GetStdHandle(which);
    if (given && given != INVALID_HANDLE_VALUE && ::GetFileType(given) != FILE_TYPE_UNKNOWN) {
        DWORD mode = 0;
        return {given, ::GetConsoleMode(given, &mode) != 0};
    }
    // Attached already (by an earlier answer) is as good as attached now.
    if (!::AttachConsole(ATTACH_PARENT_PROCESS) && ::GetLastError() != ERROR_ACCESS_DENIED)
        return {};
    const HANDLE console = ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                         nullptr, OPEN_EXISTING, 0, nullptr);
    if (console == INVALID_HANDLE_VALUE)
        return {};
    return {console, true};
}

// Writes text with Windows line ends: to a console as UTF-16, so that every character
// shows whatever its code page; to a file or pipe in the system's code page.
bool write(const Output &output, QString text)
{
    text.replace(u'\n', QStringLiteral("\r\n"));
    DWORD written = 0;
    if (output.console) {
        return ::WriteConsoleW(output.handle, text.utf16(), DWORD(text.size()), &written, nullptr)
            && written == DWORD(text.size());
    }
    const QByteArray bytes = text.toLocal8Bit();
    return ::WriteFile(output.handle, bytes.constData(), DWORD(bytes.size()), &written, nullptr)
        && written == DWORD(bytes.size());
}

// The system's text for an error code, without its line end.
QString systemMessage(DWORD error)
{
    wchar_t *text = nullptr;
    const DWORD length = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM
                                              | FORMAT_MESSAGE_IGNORE_INSERTS,
                                          nullptr, error, 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
    const QString message = length ? QString::fromWCharArray(text, int(length)).trimmed()
                                   : QStringLiteral("error %1").arg(error);
    ::LocalFree(text);
    return message;
}

void showBox(const QString &text, UINT icon)
{
    ::MessageBoxW(nullptr, reinterpret_cast<LPCWSTR>(text.utf16()), kCaption, MB_OK | icon);
}

} // namespace

bool windowSystemNamed()
{
    return true;
}

QString noWindowSystemText()
{
    return {};
}

const char *unreachableWindowSystemText()
{
    return "lintaro: the window system cannot be reached. Start Lintaro from a desktop session.\n";
}

bool showAnswer(const QString &text)
{
    const Output output = outputFor(STD_OUTPUT_HANDLE);
    if (output.handle == INVALID_HANDLE_VALUE) {
        showBox(text, MB_ICONINFORMATION);
        return true;
    }
    if (write(output, text))
        return true;
    showError(QStringLiteral("lintaro: cannot write to standard output: %1\n").arg(systemMessage(::GetLastError())));
    return false;
}

void showError(const QString &text)
{
    const Output output = outputFor(STD_ERROR_HANDLE);
    if (output.handle == INVALID_HANDLE_VALUE || !write(output, text))
        showBox(text, MB_ICONERROR);
}

QString usageDescription()
{
    return QStringLiteral(
        "Tests a device's serial or TCP link by hand: shows every received byte as a\n"
        "character and in hexadecimal, and sends text frames, hex pairs and keys.\n"
        "Ports are COM1, COM2, ...; a mode string reads\n"
        "baud[,parity[,data bits[,stop bits[,flow]]]], such as 115200,n,8,1; the flow\n"
        "letter x turns on XON/XOFF and p RTS/CTS, and without it flow control is off.\n"
        "The settings are kept in the registry, under\n"
        "HKEY_CURRENT_USER\\Software\\Quandel\\Lintaro.");
}

QString systemArgument(const QString &argument)
{
    return argument == QLatin1String("/?") ? QStringLiteral("--help") : argument;
}

QString usageProgramName()
{
    return QFileInfo(QCoreApplication::applicationFilePath()).fileName();
}
