// CBT4Socket: the Bluetooth LE transport of a link, a Proteus device whose
// received payload goes to the owning link. It holds the link's identifier
// from a successful open until the link is closed or a send fails.
#pragma once

#include "Proteus.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

class CKV_Port;

class CBT4Socket : public CProteus {
public:
    explicit CBT4Socket(CKV_Port &owner);
    ~CBT4Socket() override;

    int OnDataReceived(const uint8_t *data, int count) override;

    // On the worker: connects the named device and opens its service; takes
    // a link identifier on success.
    bool OpenLink(const std::string &name);
    // Before every send: reopens the service of a device that went away.
    bool EnsureOpen();
    // Writes the bytes in chunks of at most 200; false at the first failure.
    bool SendData(const uint8_t *data, size_t count);
    // Closes the device and gives the identifier back.
    void CloseLink();

    // The link's handle while it owns one, else 0.
    int LinkId() const { return m_linkId.load(); }

protected:
    void OnConnectionChanged() override;

private:
    friend class CBT4SocketThread;  // wakes the link after a send
    CKV_Port &m_owner;
    std::string m_deviceName;  // of the last successful OpenLink
    bool m_reopening = false;
    bool m_opened = false;
    std::atomic<int> m_linkId{0};
};
