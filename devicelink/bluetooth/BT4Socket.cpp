/*
 * Bluetooth LE transport of a link. Received payload goes to the owning port, and connection
 * changes and closes tell the port its line is lost. A link identifier is held from a successful
 * OpenLink until CloseLink or the destructor hands it back.
 */
#include "BT4Socket.h"

#include "KVPort.h"
#include "LinkIdPool.h"

#include <algorithm>

CBT4Socket::CBT4Socket(CKV_Port &owner) : m_owner(owner) {}

CBT4Socket::~CBT4Socket()
{
    // exchange(0) clears the handle and returns the old one in one step, so a later release sees 0
    // rather than the same identifier again.
    kv::ReleaseLinkId(m_linkId.exchange(0));
}

int CBT4Socket::OnDataReceived(const uint8_t *data, int count)
{
    if (count > 0)
        m_owner.OnReceiveBytes(data, size_t(count));
    return count;
}

void CBT4Socket::OnConnectionChanged()
{
    // A response wait on another thread looks at the connection again.
    m_owner.OnLineLost();
}

bool CBT4Socket::OpenLink(const std::string &name)
{
    if (!ConnectDevice(name))
        return false;
    m_deviceName = name;
    m_opened = OpenGatt();
    if (m_opened) {
        const int id = kv::AllocateLinkId();
        if (id > 0) {
            m_linkId = id;
            return true;
        }
        // An open without an identifier counts as failed, and the device is closed below like any
        // other failure.
        m_opened = false;
    }
    CloseDevice();
    return false;
}

bool CBT4Socket::EnsureOpen()
{
    // A call made while the service is being reopened fails at once instead of starting a second
    // reopen.
    if (m_reopening)
        return false;
    if (IsConnected())
        return true;
    if (m_deviceName.empty())
        return false;
    m_reopening = true;
    m_opened = OpenGatt();
    m_reopening = false;
    return m_opened;
}

bool CBT4Socket::SendData(const uint8_t *data, size_t count)
{
    if (!EnsureOpen())
        return false;
    const size_t chunk = size_t(MaxChunkSize());
    // Example: with a chunk of 20 and 45 bytes, the writes are 20, 20 and 5 bytes.
    for (size_t at = 0; at < count; at += chunk) {
        const int n = int(std::min(chunk, count - at));
        if (WriteChunk(data + at, n) < 0)
            return false;
    }
    return true;
}

void CBT4Socket::CloseLink()
{
    CloseDevice();
    kv::ReleaseLinkId(m_linkId.exchange(0));
    m_owner.OnLineLost();
}
