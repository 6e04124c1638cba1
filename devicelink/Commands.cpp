// Device command wrappers: payload in, one transaction, decoded result out.
#include "kvsdk.h"

#include "SDKApp.h"

#include <cstring>

namespace {

// The length field of a frame keeps 16 bits.
constexpr size_t kMaxPayload = 65535;

// A request payload, built field by field.
class Payload {
public:
    // Keeps only the low 8 bits of b. The wider fields below are all built from these bytes, least
    // significant first.
    Payload &Byte(int b)
    {
        m_bytes.push_back(uint8_t(b));
        return *this;
    }
    // Little-endian: 0x1234 goes out as 0x34 then 0x12.
    Payload &Word16(int w) { return Byte(w).Byte(w >> 8); }
    // Three bytes, little-endian, and bits above 23 are dropped: 0x01ABCDEF goes out as EF CD AB.
    Payload &Value24(unsigned v) { return Byte(int(v)).Byte(int(v >> 8)).Byte(int(v >> 16)); }
    Payload &Value32(unsigned v) { return Value24(v).Byte(int(v >> 24)); }
    // Sent without a terminating NUL; a null text adds nothing.
    Payload &Text(const char *text)
    {
        if (text)
            m_bytes.insert(m_bytes.end(), text, text + std::strlen(text));
        return *this;
    }
    // The 0 byte ends this text so that a second field can follow, as with the old and new names
    // of a rename.
    Payload &TextNul(const char *text) { return Text(text).Byte(0); }
    // A length of zero or less adds nothing, even with a null pointer. A positive length with null
    // data marks the payload bad, and Run then sends nothing.
    Payload &Data(const unsigned char *data, int length)
    {
        if (length <= 0)
            return *this;
        if (!data) {
            m_bad = true;
            return *this;
        }
        m_bytes.insert(m_bytes.end(), data, data + length);
        return *this;
    }

    const kv::Bytes &bytes() const { return m_bytes; }
    bool bad() const { return m_bad; }

private:
    kv::Bytes m_bytes;
    bool m_bad = false;
};

// One transaction; false with the link's last error set (or for an unknown handle).
bool Run(int handle, int command, const Payload &payload, kv::Bytes &response)
{
    // A null data pointer, or a length that the frame could not announce:
    // nothing is sent.
    if (payload.bad() || payload.bytes().size() > kMaxPayload) {
        // No transaction runs; the failure is recorded on the handle's link and the caller gets
        // false.
        TheSDKApp().SetLinkError(handle, 8);
        return false;
    }
    // Sends the command byte with the payload bytes; response holds the answer only when this
    // returns true.
    return TheSDKApp().Transact(handle, command, payload.bytes().data(), payload.bytes().size(), response);
}

// Result kinds shared by the wrappers.
int DataResult(int handle, const kv::Bytes &response, unsigned char *buffer, long limit)
{
    // A negative limit counts as zero, so then only an empty answer fits.
    if (limit < 0)
        limit = 0;
    // Fails without copying anything when the answer is too big or when there is data but no
    // buffer. With a limit of 5, a 6-byte answer gives -1 and a 5-byte one gives 5.
    if (response.size() > size_t(limit) || (!buffer && !response.empty())) {
        TheSDKApp().SetLinkError(handle, 5);
        return -1;
    }
    if (!response.empty())
        std::memcpy(buffer, response.data(), response.size());
    return int(response.size());
}

int TextResult(int handle, const kv::Bytes &response, char *buffer, int size)
{
    // Needs one byte more than the answer for the NUL: a 10-byte answer needs a size of at least
    // 11. A null buffer or a size of 0 always fails, even for an empty answer.
    if (!buffer || size <= 0 || response.size() >= size_t(size)) {
        TheSDKApp().SetLinkError(handle, 5);
        return -1;
    }
    if (!response.empty())
        std::memcpy(buffer, response.data(), response.size());
    buffer[response.size()] = '\0';
    return int(response.size());
}

// The answer's bytes are discarded; only success (0) or failure (-1) is returned.
int Status(int handle, int command, const Payload &payload)
{
    kv::Bytes response;
    return Run(handle, command, payload, response) ? 0 : -1;
}

int Data(int handle, int command, const Payload &payload, unsigned char *buffer, long limit)
{
    kv::Bytes response;
    if (!Run(handle, command, payload, response))
        return -1;
    return DataResult(handle, response, buffer, limit);
}

int Text(int handle, int command, const Payload &payload, char *buffer, int size)
{
    kv::Bytes response;
    if (!Run(handle, command, payload, response))
        return -1;
    return TextResult(handle, response, buffer, size);
}

int Byte(int handle, int command, const Payload &payload)
{
    kv::Bytes response;
    if (!Run(handle, command, payload, response))
        return -1;
    // An empty answer reads as 0, the same as an answer whose first byte is 0. Bytes after the
    // first are ignored.
    return response.empty() ? 0 : int(response[0]);
}

int Word(int handle, int command, const Payload &payload)
{
    kv::Bytes response;
    if (!Run(handle, command, payload, response))
        return -1;
    // A shorter answer is a failure recorded on the link, not a partial value.
    if (response.size() < 2) {
        TheSDKApp().SetLinkError(handle, 6);
        return -1;
    }
    // Little-endian from the first two bytes: 0x34 0x12 gives 0x1234 (4660). The result is never
    // negative on success, so -1 still marks failure.
    return int(response[0]) | int(response[1]) << 8;
}

int Command24Fixed(int handle, int type, unsigned char *buffer, long limit)
{
    // The type byte is the whole request; limit is the largest answer accepted.
    return Data(handle, 0x24, Payload().Byte(type), buffer, limit);
}

int Command25Fixed(int handle, int b, int c, int type, const unsigned char *data, int length)
{
    // b, c and the type byte come before length bytes of data.
    return Status(handle, 0x25, Payload().Byte(b).Byte(c).Byte(type).Data(data, length));
}

}  // namespace

extern "C" {

// ---- Device information and clock

KVSDK_API int ReadDeviceIdent(int handle, char *buffer, int size)
{
    // An empty request; the answer comes back as NUL-terminated text, as TextResult requires.
    return Text(handle, 0xF0, Payload(), buffer, size);
}

KVSDK_API int CommandF2(int handle, int b)
{
    return Status(handle, 0xF2, Payload().Byte(b));
}

KVSDK_API int CommandF4(int handle)
{
    return Status(handle, 0xF4, Payload());
}

KVSDK_API int CommandF7Word(int handle)
{
    return Word(handle, 0xF7, Payload());
}

KVSDK_API int CommandF8(int handle, unsigned char *buffer, int size)
{
    return Data(handle, 0xF8, Payload(), buffer, size);
}

KVSDK_API int SetDeviceClock(int handle, const char *text)
{
    // The clock text follows the byte 0x01 without a NUL. ReadDeviceClock sends the same leading
    // byte.
    return Status(handle, 0xF9, Payload().Byte(0x01).Text(text));
}

KVSDK_API int ReadDeviceClock(int handle, char *buffer, int size)
{
    return Text(handle, 0xFA, Payload().Byte(0x01), buffer, size);
}

// ---- Device file system

KVSDK_API int OpenDeviceDirectory(int handle, const char *path)
{
    // The path runs to the end of the payload, with no terminating NUL.
    return Status(handle, 0x11, Payload().Text(path));
}

KVSDK_API int ReadDeviceDirectoryEntry(int handle, char *buffer, int size)
{
    return Text(handle, 0x12, Payload(), buffer, size);
}

KVSDK_API int OpenDeviceFileForRead(int handle, const char *name)
{
    return Status(handle, 0x13, Payload().Text(name));
}

KVSDK_API int OpenDeviceFileForWrite(int handle, const char *name)
{
    return Status(handle, 0x14, Payload().Text(name));
}

KVSDK_API int CloseDeviceFile(int handle)
{
    return Status(handle, 0x15, Payload());
}

KVSDK_API int SeekDeviceFile(int handle, unsigned int offset)
{
    // The 32-bit offset goes out as four little-endian bytes.
    return Status(handle, 0x16, Payload().Value32(offset));
}

KVSDK_API int ReadDeviceFileBlock(int handle, unsigned char *buffer, int maximum)
{
    // maximum is both the size requested in the payload and the limit on the answer, so an answer
    // longer than requested fails in DataResult.
    return Data(handle, 0x17, Payload().Word16(maximum), buffer, maximum);
}

KVSDK_API int WriteDeviceFileBlock(int handle, const unsigned char *data, int length)
{
    // A length above kMaxPayload fails in Run before anything is sent.
    return Status(handle, 0x18, Payload().Data(data, length));
}

KVSDK_API int DeleteDeviceFile(int handle, const char *name)
{
    return Status(handle, 0x19, Payload().Text(name));
}

KVSDK_API int RenameDeviceFile(int handle, const char *old_name, const char *new_name)
{
    // The old name ends with its NUL; the new name runs to the end of the payload.
    return Status(handle, 0x1A, Payload().TextNul(old_name).Text(new_name));
}

KVSDK_API int SetDeviceFileTime(int handle, const char *name, const char *time_text)
{
    // The same layout as a rename: a NUL-terminated name, then the time text up to the end.
    return Status(handle, 0x1B, Payload().TextNul(name).Text(time_text));
}

// ---- Keys

KVSDK_API int WriteKey(int handle, int number, const unsigned char *data, int length)
{
    // One byte for the key number, then length bytes of key data.
    return Status(handle, 0x80, Payload().Byte(number).Data(data, length));
}

// ---- Commands without a caller in the programs

KVSDK_API int Command21(int handle, int b, int c, unsigned char *buffer, int maximum)
{
    return Data(handle, 0x21, Payload().Byte(b).Byte(c), buffer, maximum);
}

KVSDK_API int Command22(int handle, int b, int c, int d, int count, unsigned char *buffer)
{
    // count is sent in the request and is also the largest answer accepted.
    return Data(handle, 0x22, Payload().Byte(b).Byte(c).Byte(d).Byte(count), buffer, count);
}

KVSDK_API int Command23(int handle, int b, int c, int d, int length, const unsigned char *data)
{
    return Status(handle, 0x23, Payload().Byte(b).Byte(c).Byte(d).Data(data, length));
}

KVSDK_API int Command24Type01(int handle, unsigned char *buffer) { return Command24Fixed(handle, 0x01, buffer, 5); }
KVSDK_API int Command24Type10(int handle, unsigned char *buffer) { return Command24Fixed(handle, 0x10, buffer, 15); }
KVSDK_API int Command24Type11(int handle, unsigned char *buffer) { return Command24Fixed(handle, 0x11, buffer, 15); }
KVSDK_API int Command24Type12(int handle, unsigned char *buffer) { return Command24Fixed(handle, 0x12, buffer, 15); }
KVSDK_API int Command24Type13(int handle, unsigned char *buffer) { return Command24Fixed(handle, 0x13, buffer, 5); }
KVSDK_API int Command24Type20(int handle, unsigned char *buffer) { return Command24Fixed(handle, 0x20, buffer, 5); }
KVSDK_API int Command24Type21(int handle, unsigned char *buffer) { return Command24Fixed(handle, 0x21, buffer, 5); }
KVSDK_API int Command24Type22(int handle, unsigned char *buffer) { return Command24Fixed(handle, 0x22, buffer, 5); }

KVSDK_API int Command24Indexed(int handle, int type, int index, unsigned char *buffer, int maximum)
{
    // The index follows the type byte as 16 bits, little-endian.
    return Data(handle, 0x24, Payload().Byte(type).Word16(index), buffer, maximum);
}

KVSDK_API int Command25Type01(int handle, int b, int c, const unsigned char *data) { return Command25Fixed(handle, b, c, 0x01, data, 5); }
KVSDK_API int Command25Type11(int handle, int b, int c, const unsigned char *data) { return Command25Fixed(handle, b, c, 0x11, data, 15); }
KVSDK_API int Command25Type12(int handle, int b, int c, const unsigned char *data) { return Command25Fixed(handle, b, c, 0x12, data, 15); }
KVSDK_API int Command25Type13(int handle, int b, int c, const unsigned char *data) { return Command25Fixed(handle, b, c, 0x13, data, 5); }

KVSDK_API int Command25Type2x(int handle, int b, int c, const unsigned char *data)
{
    // b of 33 or more selects type 0x22, and smaller values select 0x21: b = 32 gives 0x21, b = 33
    // gives 0x22.
    return Command25Fixed(handle, b, c, b >= 33 ? 0x22 : 0x21, data, 5);
}

KVSDK_API int CommandD0(int handle)
{
    return Status(handle, 0xD0, Payload());
}

KVSDK_API int CommandD0Bytes(int handle, int b, int c, int d, int e)
{
    return Status(handle, 0xD0, Payload().Byte(b).Byte(c).Byte(d).Byte(e));
}

KVSDK_API int CommandD0BytesValue(int handle, int b, int c, int d, int e, int value)
{
    // Only the low 24 bits of value are sent, after the four bytes.
    return Status(handle, 0xD0, Payload().Byte(b).Byte(c).Byte(d).Byte(e).Value24(unsigned(value)));
}

KVSDK_API int CommandD1Text(int handle, int b, int c, const char *text)
{
    return Status(handle, 0xD1, Payload().Byte(b).Byte(c).Text(text));
}

KVSDK_API int CommandD2(int handle, int b)
{
    return Status(handle, 0xD2, Payload().Byte(b));
}

KVSDK_API int CommandD3(int handle)
{
    return Byte(handle, 0xD3, Payload());
}

KVSDK_API int CommandD3Byte(int handle, int b)
{
    return Byte(handle, 0xD3, Payload().Byte(b));
}

KVSDK_API int CommandD4Words(int handle, int w1, int w2)
{
    return Status(handle, 0xD4, Payload().Word16(w1).Word16(w2));
}

KVSDK_API int CommandD5Text(int handle, int b, int c, const char *text)
{
    return Status(handle, 0xD5, Payload().Byte(b).Byte(c).TextNul(text));
}

KVSDK_API int CommandD6(int handle, int value)
{
    return Byte(handle, 0xD6, Payload().Value24(unsigned(value)));
}

KVSDK_API int CommandD7(int handle, int b, unsigned int value)
{
    Payload payload;
    payload.Byte(b);
    // The value goes out only when its top 8 bits are clear.
    if (value < 0x1000000u)
        payload.Value24(value);
    return Status(handle, 0xD7, payload);
}

KVSDK_API int CommandD8(int handle, int b, int c, int d, int e, int value)
{
    return Status(handle, 0xD8, Payload().Byte(b).Byte(c).Byte(d).Byte(e).Value24(unsigned(value)));
}

KVSDK_API int CommandD9(int handle, int b, int c, int d, int e, int value)
{
    return Status(handle, 0xD9, Payload().Byte(b).Byte(c).Byte(d).Byte(e).Value24(unsigned(value)));
}

KVSDK_API int CommandDAFlag0(int handle, int b, int c, int d, int value)
{
    // The fourth byte is fixed at 0 here, and at 1 in CommandDAFlag1.
    return Status(handle, 0xDA, Payload().Byte(b).Byte(c).Byte(d).Byte(0x00).Value24(unsigned(value)));
}

KVSDK_API int CommandDAFlag1(int handle, int b, int c, int d, int value)
{
    return Status(handle, 0xDA, Payload().Byte(b).Byte(c).Byte(d).Byte(0x01).Value24(unsigned(value)));
}

KVSDK_API int ExecuteCommand(int handle, int command, const unsigned char *data, int length,
                             unsigned char *buffer, int maximum)
{
    // Any command byte with caller-supplied data; the answer is copied if it fits in maximum, and
    // its length is returned.
    return Data(handle, command, Payload().Data(data, length), buffer, maximum);
}

}  // extern "C"
