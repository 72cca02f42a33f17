#pragma once

// Reading the link parameters as the user typed them. Plain functions on QtCore: none of
// them opens, looks up or touches anything.

#include <QString>
#include <QStringView>
#include <QtGlobal>

#include <limits>
#include <optional>

enum class Parity : quint8 { None, Even, Odd, Mark, Space };
enum class StopBits : quint8 { One, OneAndHalf, Two };
enum class FlowControl : quint8 { None, XonXoff, RtsCts };

// Line settings of a serial port. A field left empty is not named, so the port keeps
// its current setting there. Flow control is always set: off unless the mode string's
// flow letter asks for it.
struct SerialMode {
    std::optional<qint32> baudRate; // bits per second, above 0
    std::optional<Parity> parity;
    std::optional<int> dataBits; // 5 to 8
    std::optional<StopBits> stopBits;
    FlowControl flow = FlowControl::None;

    friend bool operator==(const SerialMode &, const SerialMode &) = default;
};

// The part of a mode string that does not read: a field, or a sixth field and beyond. A
// setting the device refuses at an open is named the same way.
enum class ModeField : quint8 { Baud, Parity, DataBits, StopBits, Flow, Extra };
struct ModeFault {
    ModeField field = ModeField::Baud;
    QString text; // the field as typed, without the blanks around it
    // Baud only: the field is a whole number above kMaxBaudRate, not something else.
    bool tooLarge = false;
};

// The largest baud rate a mode string may name.
constexpr qint64 kMaxBaudRate = std::numeric_limits<qint32>::max();

// Reads a serial mode string "baud[,parity[,data[,stop[,flow]]]]": any baud from 1 to
// kMaxBaudRate, parity one of n e o m s in either case, data bits 5 to 8, stop bits 1, 1.5
// or 2, flow x (XON/XOFF) or p (RTS/CTS) in either case. Blanks around a field are
// allowed. Returns nothing when the string does not read as a whole (empty, an empty or
// unknown field, more than five fields), and then fills fault, when given, with the first
// field that does not read.
std::optional<SerialMode> parseModeString(QStringView text, ModeFault *fault = nullptr);

// The text of a field of mode as a mode string writes it ("115200", "e", "8", "1.5", "x"),
// for naming a setting the device refused.
QString modeFieldText(const SerialMode &mode, ModeField field);

// The first setting of mode that held, the line settings a device reports once they have
// been set, does not have: a driver may take a setting and keep another in its place (a
// speed it cannot make as the nearest one it can, 1.5 stop bits as 2). Flow control is
// always compared, the other fields where mode names them and held knows them. With
// lineless the data bits and the parity are not compared: a pseudo-terminal keeps 8 data
// bits and no parity whatever is asked, and no byte it carries has either. Nothing when
// held has every setting of mode.
std::optional<ModeField> settingNotHeld(const SerialMode &mode, const SerialMode &held, bool lineless = false);

// Reads a dotted IPv4 address by the rules of inet_aton: one to four parts, each decimal,
// octal (leading 0) or hexadecimal (leading 0x), the last part filling the remaining
// bytes ("127.1" is 127.0.0.1); anything after a blank that follows the address is
// ignored. Never looks a name up. The result is in host byte order. A text that gives
// 0.0.0.0 ("0", "0.0.0.0") names no host and gives nothing: Linux would take a connect
// to it as one to the local machine. Read by our own code on every system: Winsock has no
// inet_aton, and its inet_addr cannot tell 255.255.255.255 from a failure.
std::optional<quint32> parseIPv4Address(QStringView text);

// Reads a TCP port as a decimal number: leading blanks skipped, an optional sign, then
// digits up to the first non-digit ("5003abc" and "  5003" give 5003). A number outside
// 1 to 65535, or no digits at all, gives nothing; it is never wrapped into another port.
std::optional<quint16> parseTcpPort(QStringView text);

// The device path of a serial port name. On Linux: an absolute path as it stands; "COMn"
// (n from 1, either case) as /dev/ttyS(n-1); any other name under /dev/. On Windows: a
// name that begins with \\.\ as it stands; any other name ("COM12" included) in the
// device namespace, \\.\ and the name. An empty name gives an empty path, which opens
// nothing.
QString resolvePortName(const QString &name);
