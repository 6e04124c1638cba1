// CTelnetCodec: the Telnet side of a network port with the COM-port control
// option. It turns the byte stream from the far side into the device's bytes,
// answers the far side's option negotiation and builds the COM-port requests;
// it does no I/O of its own.
//
// The client asks for binary transmission both ways, suppressed go-ahead and
// the COM-port option, and refuses every other option. Until binary
// transmission is agreed in a direction, a bare CR travels as CR NUL there.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kv::net {

using Bytes = std::vector<uint8_t>;

// Client-to-server commands of the COM-port option; the server answers each
// with the same code plus 100.
enum ComPortCommand : uint8_t {
    kSetBaudRate = 1,
    kSetDataSize = 2,
    kSetParity = 3,
    kSetStopSize = 4,
    kSetControl = 5,
    kPurgeData = 12,
};
constexpr uint8_t kServerOffset = 100;

// Values of the set-parity and set-control requests that the link uses.
enum : uint8_t {
    kParityNone = 1,
    kParityOdd = 2,
    kParityEven = 3,
    kControlNoFlowOut = 1,
    kControlDtrOn = 8,
    kControlRtsOn = 11,
    kControlNoFlowIn = 14,
    kPurgeBoth = 3,
};

class CTelnetCodec {
public:
    static constexpr uint8_t kIac = 255, kDont = 254, kDo = 253, kWont = 252, kWill = 251, kSb = 250, kSe = 240;
    static constexpr uint8_t kOptionBinary = 0, kOptionSuppressGoAhead = 3, kOptionComPort = 44;

    // The client's opening offers; the options are pending from then on.
    Bytes Greeting();

    // Device bytes as they go on the stream: IAC doubled, and a CR followed
    // by NUL while the far side has not agreed to receive binary.
    void EncodeData(const uint8_t *data, size_t n, Bytes &out) const;
    // One COM-port request, its value bytes escaped.
    static void ComPortRequest(uint8_t command, const uint8_t *value, size_t n, Bytes &out);
    static void ComPortRequest(uint8_t command, uint8_t value, Bytes &out) { ComPortRequest(command, &value, 1, out); }
    static void ComPortBaud(uint32_t baud, Bytes &out);

    // Received stream bytes: the device's bytes go to data, what the client
    // must answer to the far side's negotiation goes to replies. A command
    // or subnegotiation split across calls is carried over.
    void Decode(const uint8_t *in, size_t n, Bytes &data, Bytes &replies);

    // The far side has taken (or refused) the COM-port option.
    bool ComPortDecided() const { return !m_us[kOptionComPort].pending; }
    bool ComPortAccepted() const { return m_us[kOptionComPort].enabled; }
    bool BinaryOut() const { return m_us[kOptionBinary].enabled; }
    bool BinaryIn() const { return m_him[kOptionBinary].enabled; }

    // Whether the server has answered the request with this command code,
    // and the last baud it reported (0 before).
    bool Answered(uint8_t command) const { return command < m_answered.size() && m_answered[command]; }
    uint32_t ReportedBaud() const { return m_reportedBaud; }

private:
    struct OptionState {
        bool enabled = false;
        bool pending = false;  // we asked and wait for the answer
    };
    enum class State { Data, Iac, Verb, Sb, SbData, SbIac };

    void Negotiate(uint8_t verb, uint8_t option, Bytes &replies);
    void Subnegotiation();
    static bool WantUs(uint8_t option);
    static bool WantHim(uint8_t option);

    std::array<OptionState, 256> m_us{};
    std::array<OptionState, 256> m_him{};
    State m_state = State::Data;
    uint8_t m_verb = 0;
    bool m_afterCr = false;
    Bytes m_sb;
    std::array<bool, 32> m_answered{};
    uint32_t m_reportedBaud = 0;
};

}  // namespace kv::net
