// kvctl's shared pieces: options, the link it opens, messages and argument
// parsing. Every command is a function from the options and its arguments to
// the exit status.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kvctl {

// Exit statuses.
constexpr int kOk = 0;
constexpr int kFailed = 1;       // the device, the link or a local file failed
constexpr int kUsage = 2;        // wrong command line
constexpr int kInterrupted = 130;

struct Options {
    std::string port;
    int timeout = 500;
    bool json = false;  // --json: documents on stdout, errors as one JSON object on stderr
};

using Args = std::vector<std::string>;

// An open link for the length of one command; says why when it did not open.
class Link {
public:
    explicit Link(const Options &options);
    ~Link();
    Link(const Link &) = delete;
    Link &operator=(const Link &) = delete;

    bool ok() const { return m_handle > 0; }
    int handle() const { return m_handle; }
    // The exit status for a link that did not open.
    int OpenFailure() const { return m_openFailure; }
    // Reports that the operation failed ("open a.txt for reading"), with the
    // link's last error, and answers kFailed. detail goes inside the brackets.
    int Fail(const std::string &operation, const std::string &detail = {}) const;
    // Closes now (the firmware command ends the link itself).
    void Close();

private:
    int m_handle = 0;
    int m_openFailure = kFailed;
};

// What went wrong in an operation ("open a.txt for reading"), from the link's
// last error: "the device refused to open a.txt for reading (status 0x21)", or
// "the device did not open a.txt for reading: no response from the device (link
// error 4)".
// detail is added inside the brackets ("status 0x07, six times at byte 2048").
std::string FailureText(int handle, const std::string &operation, const std::string &detail = {});

// Error messages. As text, "kvctl: TEXT" on stderr at once. With JSON errors,
// they are collected and FlushErrors writes them as one JSON object
// {"code": exit status, "message": ..., "link_error": ...}: one document on
// stderr, however many things failed.
void SetJsonErrors(bool on);
bool JsonErrors();
// Answers status. linkError (>= 0) is the link's last error behind the message.
int Complain(int status, const std::string &text, int linkError = -1);
// Writes the collected JSON error object, if any; answers status.
int FlushErrors(int status);
// A remark that is no error (how to set up an adapter): text, or {"hint": ...}.
void Hint(const std::string &text);

// Parsing. Each answers nothing on malformed input.
std::optional<long> ParseInteger(const std::string &text, long min, long max);
// Hexadecimal digits (an optional 0x prefix) of at most maxDigits, as a number.
std::optional<uint64_t> ParseHexNumber(const std::string &text, size_t maxDigits);
// Bytes written as hexadecimal pairs; blanks, ':' and '-' between them are skipped.
std::optional<std::vector<uint8_t>> ParseHexBytes(const std::string &text);

// Text that came from the device, made safe for a terminal and for line-based
// readers: control characters (C0, DEL, C1) and bytes that are no valid UTF-8
// become escapes (\n, \t, \a, ..., \033, \302\233), a backslash becomes \\.
// Printable UTF-8 stays as it is.
std::string EscapeDeviceText(const std::string &text);
// True when the bytes are valid UTF-8 (control characters included).
bool IsUtf8(const std::string &text);

// What kvctl ports says about adapters without a driver (bits of
// DetectUnconfiguredDevices): the problem and the commands that fix it.
std::string UnconfiguredAdapterHint(int flags);

// The last component of a device file name ("/Log/a.txt" -> "a.txt").
std::string DeviceBaseName(const std::string &deviceName);
// True when a component of the name is "..".
bool HasParentComponent(const std::string &name);

// Commands.
int CmdPorts(const Options &, const Args &);
int CmdIdent(const Options &, const Args &);
int CmdList(const Options &, const Args &);
int CmdGet(const Options &, const Args &);
int CmdPut(const Options &, const Args &);
int CmdRemove(const Options &, const Args &);
int CmdMove(const Options &, const Args &);
int CmdClock(const Options &, const Args &);
int CmdKey(const Options &, const Args &);
int CmdFirmware(const Options &, const Args &);
int CmdRaw(const Options &, const Args &);
int CmdDevices(const Options &, const Args &);
int CmdSearch(const Options &, const Args &);
int CmdPair(const Options &, const Args &);
int CmdUnpair(const Options &, const Args &);
int CmdSync(const Options &, const Args &);

}  // namespace kvctl
