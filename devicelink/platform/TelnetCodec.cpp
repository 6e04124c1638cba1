/*
 * Implements the Telnet codec. Decode reads one byte at a time through a state machine whose state
 * (m_state, m_verb, m_afterCr, m_sb) persists between calls, so a split command resumes in the
 * next call. Negotiation commands go to Negotiate and finished subnegotiations go to
 * Subnegotiation. Greeting and Negotiate share the per-option m_us and m_him tables, and those
 * tables also switch CR NUL handling in EncodeData and Decode. Every outgoing payload byte goes
 * through PutEscaped.
 */
#include "TelnetCodec.h"

namespace kv::net {

namespace {

// A subnegotiation longer than this is not one of the COM-port answers; its
// rest is dropped instead of growing without bound.
constexpr size_t kMaxSubnegotiation = 64;

// IAC in a payload is sent twice so the receiver reads it as data, not a command: 0xFF becomes FF
// FF.
void PutEscaped(uint8_t byte, Bytes &out)
{
    out.push_back(byte);
    if (byte == CTelnetCodec::kIac)
        out.push_back(byte);
}

}  // namespace

bool CTelnetCodec::WantUs(uint8_t option)
{
    return option == kOptionBinary || option == kOptionSuppressGoAhead || option == kOptionComPort;
}

bool CTelnetCodec::WantHim(uint8_t option)
{
    // COM-port is not accepted from the far side, so a WILL COM-PORT from it is refused with DONT.
    return option == kOptionBinary || option == kOptionSuppressGoAhead;
}

Bytes CTelnetCodec::Greeting()
{
    Bytes out;
    for (uint8_t option : {kOptionComPort, kOptionBinary, kOptionSuppressGoAhead}) {
        // An option already on is not offered again; each offer is marked pending so that
        // Negotiate takes the answer without replying to it.
        if (!m_us[option].enabled) {
            m_us[option].pending = true;
            out.insert(out.end(), {kIac, kWill, option});
        }
    }
    for (uint8_t option : {kOptionBinary, kOptionSuppressGoAhead}) {
        if (!m_him[option].enabled) {
            m_him[option].pending = true;
            out.insert(out.end(), {kIac, kDo, option});
        }
    }
    return out;
}

void CTelnetCodec::EncodeData(const uint8_t *data, size_t n, Bytes &out) const
{
    const bool binary = BinaryOut();
    // Leaves room for an extra eighth for doubled IACs or added NULs; more growth still works.
    out.reserve(out.size() + n + n / 8);
    for (size_t i = 0; i < n; ++i) {
        PutEscaped(data[i], out);
        if (!binary && data[i] == '\r')
            out.push_back(0);
    }
}

void CTelnetCodec::ComPortRequest(uint8_t command, const uint8_t *value, size_t n, Bytes &out)
{
    out.insert(out.end(), {kIac, kSb, kOptionComPort});
    PutEscaped(command, out);
    for (size_t i = 0; i < n; ++i)
        PutEscaped(value[i], out);
    out.insert(out.end(), {kIac, kSe});
}

void CTelnetCodec::ComPortBaud(uint32_t baud, Bytes &out)
{
    // Big-endian: 115200 (0x0001C200) becomes 00 01 C2 00.
    const uint8_t value[4] = {uint8_t(baud >> 24), uint8_t(baud >> 16), uint8_t(baud >> 8), uint8_t(baud)};
    ComPortRequest(kSetBaudRate, value, sizeof value, out);
}

void CTelnetCodec::Decode(const uint8_t *in, size_t n, Bytes &data, Bytes &replies)
{
    for (size_t i = 0; i < n; ++i) {
        const uint8_t b = in[i];
        switch (m_state) {
        case State::Data:
            if (b == kIac) {
                m_state = State::Iac;
                break;
            }
            // Outside binary mode a bare CR comes as CR NUL.
            if (!(b == 0 && m_afterCr && !BinaryIn()))
                data.push_back(b);
            // Any byte other than CR clears the flag, so only a NUL right after CR is dropped.
            m_afterCr = b == '\r';
            break;
        case State::Iac:
            // A command between CR and NUL breaks the pair, so the NUL that follows is kept.
            m_afterCr = false;
            if (b == kIac) {
                data.push_back(b);
                m_state = State::Data;
            } else if (b == kWill || b == kWont || b == kDo || b == kDont) {
                m_verb = b;
                m_state = State::Verb;
            } else if (b == kSb) {
                m_state = State::Sb;
            } else {
                m_state = State::Data;  // NOP, GA, AYT and the like carry nothing for us
            }
            break;
        case State::Verb:
            Negotiate(m_verb, b, replies);
            m_state = State::Data;
            break;
        case State::Sb:
            m_sb.assign(1, b);
            m_state = State::SbData;
            break;
        case State::SbData:
            // Bytes past kMaxSubnegotiation are dropped, but IAC is still watched for, so the end
            // is found.
            if (b == kIac)
                m_state = State::SbIac;
            else if (m_sb.size() < kMaxSubnegotiation)
                m_sb.push_back(b);
            break;
        case State::SbIac:
            if (b == kIac) {
                if (m_sb.size() < kMaxSubnegotiation)
                    m_sb.push_back(b);
                m_state = State::SbData;
            } else {
                // IAC SE ends it; anything else after IAC is a broken one,
                // which ends there too.
                Subnegotiation();
                m_state = State::Data;
            }
            break;
        }
    }
}

void CTelnetCodec::Negotiate(uint8_t verb, uint8_t option, Bytes &replies)
{
    // Each side answers only a change of state, never a confirmation, so
    // that two ends cannot talk each other into a loop.
    const bool forUs = verb == kDo || verb == kDont;
    // DO and DONT concern what we do (m_us); WILL and WONT concern the far side (m_him).
    OptionState &state = forUs ? m_us[option] : m_him[option];
    const bool enable = verb == kDo || verb == kWill;
    const uint8_t yes = forUs ? kWill : kDo;
    const uint8_t no = forUs ? kWont : kDont;
    if (enable) {
        if (!(forUs ? WantUs(option) : WantHim(option))) {
            // Clearing pending here lets ComPortDecided turn true with ComPortAccepted false.
            state = {};
            replies.insert(replies.end(), {kIac, no, option});
            return;
        }
        // Reply only to a new request; if we were pending, this is the answer to our own offer.
        if (!state.enabled && !state.pending)
            replies.insert(replies.end(), {kIac, yes, option});
        state.enabled = true;
        state.pending = false;
    } else {
        if (state.enabled && !state.pending)
            replies.insert(replies.end(), {kIac, no, option});
        state = {};
    }
}

void CTelnetCodec::Subnegotiation()
{
    // Only COM-port server answers count, for example 101 for set-baud (1).
    if (m_sb.size() < 2 || m_sb[0] != kOptionComPort || m_sb[1] <= kServerOffset)
        return;
    const uint8_t command = uint8_t(m_sb[1] - kServerOffset);
    // Codes of 32 and above have no slot and are not recorded.
    if (command < m_answered.size())
        m_answered[command] = true;
    // An answer shorter than four value bytes leaves the reported baud unchanged.
    if (command == kSetBaudRate && m_sb.size() >= 6)
        m_reportedBaud = uint32_t(m_sb[2]) << 24 | uint32_t(m_sb[3]) << 16 | uint32_t(m_sb[4]) << 8 | m_sb[5];
}

}  // namespace kv::net
