// The TCP port and address texts as typed into the NET page. Whatever the text: a port,
// when one is given, lies in 1 to 65535 and is the number strtol reads at the start of
// the text; an address is given only for ASCII text, agrees with the strict reader where
// that reads the text, is never 0.0.0.0, and reads back from its dotted form; neither
// reader looks past the end of its text.

#include "FuzzSupport.h"
#include "ParamText.h"

#include <arpa/inet.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

constexpr long long kMinTcpPort = 1;
constexpr long long kMaxTcpPort = 65535;
// Stands in for every character strtol reads neither as a blank, a sign nor a digit.
constexpr char kOtherCharacter = 'x';

bool isAsciiWithoutNul(QStringView text)
{
    for (const QChar c : text) {
        if (c.unicode() == 0 || c.unicode() > 0x7F)
            return false;
    }
    return true;
}

// The port by the C library: strtoll on the text, with every character outside ASCII and
// NUL (which would end a C string early) replaced by a character that ends a number too.
std::optional<quint16> portByStrtol(QStringView text)
{
    std::string ascii;
    ascii.reserve(size_t(text.size()));
    for (const QChar c : text)
        ascii += c.unicode() == 0 || c.unicode() > 0x7F ? kOtherCharacter : char(c.unicode());
    char *end = nullptr;
    errno = 0;
    const long long value = std::strtoll(ascii.c_str(), &end, 10);
    if (end == ascii.c_str() || value < kMinTcpPort || value > kMaxTcpPort)
        return std::nullopt;
    return quint16(value);
}

void checkPort(FuzzText &text)
{
    const std::optional<quint16> port = parseTcpPort(text.view());
    FUZZ_CHECK(!port || (*port >= kMinTcpPort && *port <= kMaxTcpPort));
    FUZZ_CHECK(port == portByStrtol(text.view()));
    FUZZ_CHECK(parseTcpPort(text.viewFollowedBy(u'9')) == port);
}

void checkAddress(FuzzText &text)
{
    const std::optional<quint32> address = parseIPv4Address(text.view());
    FUZZ_CHECK(parseIPv4Address(text.viewFollowedBy(u'1')) == address);
    FUZZ_CHECK(parseIPv4Address(text.viewFollowedBy(u'.')) == address);

    const QByteArray ascii = text.string().toLatin1();
    if (!isAsciiWithoutNul(text.view())) {
        FUZZ_CHECK(!address);
        return;
    }
    // The C library's reader of the same rules reads every text alike.
    in_addr system{};
    const bool systemReads = ::inet_aton(ascii.constData(), &system) != 0 && system.s_addr != INADDR_ANY;
    FUZZ_CHECK(address == (systemReads ? std::optional(ntohl(system.s_addr)) : std::nullopt));
    // The strict dotted-decimal reader accepts a subset of what the address reader takes,
    // and must then agree with it, except that 0.0.0.0 names no host.
    in_addr strict{};
    if (::inet_pton(AF_INET, ascii.constData(), &strict) == 1) {
        const quint32 strictAddress = ntohl(strict.s_addr);
        FUZZ_CHECK(address == (strictAddress == 0 ? std::nullopt : std::optional(strictAddress)));
    }
    if (!address)
        return;
    FUZZ_CHECK(*address != 0);

    in_addr value{};
    value.s_addr = htonl(*address);
    char dotted[INET_ADDRSTRLEN] = {};
    FUZZ_CHECK(::inet_ntop(AF_INET, &value, dotted, sizeof dotted) != nullptr);
    FUZZ_CHECK(parseIPv4Address(QString::fromLatin1(dotted)) == address);
    // What follows a blank after the address is ignored.
    FUZZ_CHECK(parseIPv4Address(text.string() + QStringLiteral(" 999.x")) == address);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzText text(data, size);
    checkPort(text);
    checkAddress(text);
    return 0;
}
