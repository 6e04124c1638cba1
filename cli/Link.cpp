// Opening the link, messages and argument parsing shared by the commands.
#include "Cli.h"
#include "JsonOutput.h"

#include "kvsdk.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netdb.h>

namespace kvctl {

namespace {

// Texts for the link error codes the library reports itself. Any other code gives nullptr, and
// FailureText then shows it as the device's status byte.
const char *LibraryErrorText(int code)
{
    switch (code) {
    case 3: return "no such link (the line was lost)";
    case 4: return "no response from the device";
    case 5: return "answer too long";
    case 6: return "answer too short";
    case 8: return "nothing to send";
    case 10: return "checksum error in the answer";
    case 12: return "empty answer";
    default: return nullptr;
    }
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool IsNetworkPortName(const std::string &name)
{
    std::string lower = name.substr(0, 10);
    for (char &c : lower)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return lower.rfind("rfc2217://", 0) == 0 || lower.rfind("socket://", 0) == 0;
}

// Why a network port could not be reached, from OpenPortSystemError: an
// errno, or a negative code of the name lookup.
std::string NetworkOpenText(const std::string &port, int e)
{
    // Negative values are name lookup codes for gai_strerror. An errno of 0 is shown as
    // "connection failed".
    if (e < 0)
        return port + ": host name does not resolve (" + ::gai_strerror(e) + ")";
    if (e == ECONNREFUSED)
        return port + ": connection refused (nothing listens on that port)";
    if (e == ETIMEDOUT)
        return port + ": the host does not answer";
    if (e == EINVAL)
        return port + ": not a network port (rfc2217://HOST:PORT or socket://HOST:PORT)";
    if (e == ECONNRESET)
        return port + ": the server closed the connection";
    return port + ": cannot connect: " + (e ? std::strerror(e) : "connection failed");
}

struct CollectedError {
    std::string message;
    int linkError;
};

// Shared by every command: SetJsonErrors picks the mode, Complain fills g_errors in JSON mode, and
// FlushErrors empties it.
bool g_jsonErrors = false;
std::vector<CollectedError> g_errors;

}  // namespace

void SetJsonErrors(bool on)
{
    g_jsonErrors = on;
}

bool JsonErrors()
{
    return g_jsonErrors;
}

// Returns status unchanged, so a caller can write return Complain(...). In JSON mode nothing is
// printed here; the text waits for FlushErrors.
int Complain(int status, const std::string &text, int linkError)
{
    if (g_jsonErrors)
        g_errors.push_back({text, linkError});
    else
        std::fprintf(stderr, "kvctl: %s\n", text.c_str());
    return status;
}

// Prints all collected complaints as one JSON object on one stderr line. Two complaints "a" and
// "b" give message "a; b" plus an errors array with both; link_error appears at the top only for a
// single complaint. The list is cleared afterwards, so a second call prints nothing.
int FlushErrors(int status)
{
    if (g_errors.empty())
        return status;
    Json error{{"code", status}};
    std::string message;
    for (const CollectedError &e : g_errors)
        message += (message.empty() ? "" : "; ") + e.message;
    error["message"] = message;
    if (g_errors.size() == 1 && g_errors[0].linkError >= 0)
        error["link_error"] = g_errors[0].linkError;
    if (g_errors.size() > 1) {
        Json all = Json::array();
        for (const CollectedError &e : g_errors) {
            Json one{{"message", e.message}};
            if (e.linkError >= 0)
                one["link_error"] = e.linkError;
            all.push_back(one);
        }
        error["errors"] = all;
    }
    g_errors.clear();
    std::fprintf(stderr, "%s\n", JsonText(error, -1).c_str());
    return status;
}

// Text mode writes the text as it stands, so the text must bring its own line ends. JSON mode
// wraps it as {"hint": ...} on one line.
void Hint(const std::string &text)
{
    if (text.empty())
        return;
    if (g_jsonErrors)
        std::fprintf(stderr, "%s\n", JsonText(Json{{"hint", text}}, -1).c_str());
    else
        std::fputs(text.c_str(), stderr);
}

// A code that LibraryErrorText knows reads as a link failure: operation "list /Log" with code 4
// gives "the device did not list /Log: no response from the device (link error 4)". Any other code
// shows only its low byte, for example "status 0x41". In both forms, detail follows after a comma.
std::string FailureText(int handle, const std::string &operation, const std::string &detail)
{
    const int code = GetLastLinkError(handle);
    const std::string more = detail.empty() ? "" : ", " + detail;
    char number[48];
    if (const char *known = LibraryErrorText(code)) {
        std::snprintf(number, sizeof number, "link error %d", code);
        return "the device did not " + operation + ": " + known + " (" + number + more + ")";
    }
    // The status byte is the device's own: its meaning is the device's, so it stays a number.
    std::snprintf(number, sizeof number, "status 0x%02X", unsigned(code) & 0xFFu);
    return "the device refused to " + operation + " (" + number + more + ")";
}

// OpenPort gives a positive handle on success. On failure m_handle is not assigned, and
// m_openFailure keeps Complain's status for OpenFailure. Any result not handled below, 0 included,
// reads as no device answering.
Link::Link(const Options &o)
{
    if (o.port.empty()) {
        m_openFailure = Complain(kUsage, "no port given (-p PORT or KV_PORT); 'kvctl ports' lists them");
        return;
    }
    const int h = OpenPort(o.port.c_str(), 1382400, 0, o.timeout);
    if (h > 0) {
        m_handle = h;
        return;
    }
    const std::string port = EscapeDeviceText(o.port);
    switch (h) {
    case -1: {
        // Read right after the failed OpenPort. Network ports get their own wording before the
        // errno cases for serial ports.
        const int e = OpenPortSystemError();
        if (IsNetworkPortName(o.port))
            Complain(kFailed, NetworkOpenText(port, e));
        else if (e == EACCES || e == EPERM)
            Complain(kFailed, port + ": permission denied (join the 'dialout' group: "
                                     "sudo usermod -aG dialout $USER, then log in again)");
        else if (e == EBUSY || e == EWOULDBLOCK)
            Complain(kFailed, port + ": port busy (another program has it open)");
        else if (e == ENOENT || e == ENXIO || e == ENODEV)
            Complain(kFailed, port + ": no such port");
        else
            Complain(kFailed, port + ": cannot open: " + (e ? std::strerror(e) : "connection failed"));
        break;
    }
    case -2: Complain(kFailed, "negative time-out"); break;
    case -3: Complain(kFailed, port + ": no serial port and no Bluetooth device of that name"); break;
    default: Complain(kFailed, port + ": no device answers on this port"); break;
    }
}

Link::~Link()
{
    Close();
}

// Setting the handle to 0 makes a second Close, including the one in the destructor, do nothing.
void Link::Close()
{
    if (m_handle > 0)
        ClosePort(m_handle);
    m_handle = 0;
}

int Link::Fail(const std::string &operation, const std::string &detail) const
{
    return Complain(kFailed, FailureText(m_handle, operation, detail), GetLastLinkError(m_handle));
}

// Empty text is refused first, because strtol would read it as 0 with end at the terminator.
// Otherwise the whole text must be consumed and the value must lie in [min, max]: "12x" stops at
// 'x', and an out-of-range value sets errno to ERANGE.
std::optional<long> ParseInteger(const std::string &text, long min, long max)
{
    if (text.empty())
        return std::nullopt;
    char *end = nullptr;
    errno = 0;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || v < min || v > max)
        return std::nullopt;
    return v;
}

// An optional 0x or 0X prefix is dropped only when digits follow it, so "0x" alone fails on the
// 'x', while "0x1F" gives 31. maxDigits counts the digits after the prefix.
std::optional<uint64_t> ParseHexNumber(const std::string &text, size_t maxDigits)
{
    std::string digits = text;
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X'))
        digits.erase(0, 2);
    if (digits.empty() || digits.size() > maxDigits)
        return std::nullopt;
    uint64_t v = 0;
    for (char c : digits) {
        const int d = HexDigit(c);
        if (d < 0)
            return std::nullopt;
        v = v << 4 | uint64_t(d);
    }
    return v;
}

// Each byte is two hex digits. ' ', ':' and '-' may stand between bytes, any number of times, but
// never between the two digits of one byte. "0A:1b" gives 0A 1B, "A:1B" fails at the ':', and
// empty text gives no bytes.
std::optional<std::vector<uint8_t>> ParseHexBytes(const std::string &text)
{
    std::vector<uint8_t> bytes;
    int high = -1;
    for (char c : text) {
        if (c == ' ' || c == ':' || c == '-') {
            if (high >= 0)
                return std::nullopt;  // a lone digit before a separator
            continue;
        }
        const int d = HexDigit(c);
        if (d < 0)
            return std::nullopt;
        if (high < 0) {
            high = d;
        } else {
            bytes.push_back(uint8_t(high << 4 | d));
            high = -1;
        }
    }
    if (high >= 0)
        return std::nullopt;
    return bytes;
}

namespace {

// A backslash and three octal digits, so 0xE4 gives "\344"; five chars hold those four plus the
// terminator.
void AppendOctal(std::string &out, unsigned char byte)
{
    char text[5];
    std::snprintf(text, sizeof text, "\\%03o", unsigned(byte));
    out += text;
}

// Length of the valid UTF-8 sequence at text[i] (0 when none) and its code point.
size_t Utf8Sequence(const std::string &text, size_t i, uint32_t &code)
{
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    size_t n = 0;
    // Lead bytes 0xC0 and 0xC1 could only start overlong two-byte forms, and bytes above 0xF4 only
    // values past U+10FFFF, so neither starts a sequence.
    if (lead >= 0xC2 && lead <= 0xDF) {
        n = 2;
        code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        n = 3;
        code = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        n = 4;
        code = lead & 0x07;
    } else {
        return 0;
    }
    if (i + n > text.size())
        return 0;
    for (size_t k = 1; k < n; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80)
            return 0;
        code = code << 6 | (byte(i + k) & 0x3F);
    }
    // Overlong forms, surrogates and values past Unicode are no valid UTF-8.
    if ((n == 3 && code < 0x800) || (n == 4 && (code < 0x10000 || code > 0x10FFFF)) ||
        (code >= 0xD800 && code <= 0xDFFF))
        return 0;
    return n;
}

}  // namespace

// Makes device text printable on a terminal. A backslash is doubled so escapes stay unambiguous,
// and the common controls get C escapes. Other ASCII controls and DEL become octal, and valid
// UTF-8 from U+00A0 up is kept. Every byte of a C1 control or of invalid UTF-8 becomes octal.
std::string EscapeDeviceText(const std::string &text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            uint32_t code = 0;
            const size_t n = Utf8Sequence(text, i, code);
            // C1 controls (U+0080 to U+009F) act on terminals as ESC sequences do.
            if (n > 0 && code >= 0xA0) {
                out.append(text, i, n);
            } else {
                for (size_t k = 0; k < std::max<size_t>(n, 1); ++k)
                    AppendOctal(out, static_cast<unsigned char>(text[i + k]));
            }
            // An invalid byte advances by one, so the next byte is judged on its own. "\xC2\x85"
            // (U+0085) becomes "\302\205".
            i += std::max<size_t>(n, 1);
            continue;
        }
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\v': out += "\\v"; break;
        case '\f': out += "\\f"; break;
        case '\r': out += "\\r"; break;
        default:
            if (c < 0x20 || c == 0x7F)
                AppendOctal(out, c);
            else
                out += char(c);
        }
        ++i;
    }
    return out;
}

bool IsUtf8(const std::string &text)
{
    for (size_t i = 0; i < text.size();) {
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            ++i;
            continue;
        }
        uint32_t code = 0;
        const size_t n = Utf8Sequence(text, i, code);
        if (n == 0)
            return false;
        i += n;
    }
    return true;
}

// Either slash ends the folder part: "/Log/l.log" gives "l.log", and a name ending in a slash
// gives an empty string.
std::string DeviceBaseName(const std::string &deviceName)
{
    const size_t slash = deviceName.find_last_of("/\\");
    return slash == std::string::npos ? deviceName : deviceName.substr(slash + 1);
}

// Splits at '/' and '\\' and looks for a component that is exactly "..": "a/../b" is true, "a..b"
// is false. The loop runs while start <= size(), so the last component is tested even when it is
// empty.
bool HasParentComponent(const std::string &name)
{
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find_first_of("/\\", start);
        if (end == std::string::npos)
            end = name.size();
        if (name.compare(start, end - start, "..") == 0)
            return true;
        start = end + 1;
    }
    return false;
}

}  // namespace kvctl
