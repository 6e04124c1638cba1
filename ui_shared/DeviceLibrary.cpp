/*
 * Routes the dialogs' device calls either to kvsdk or to an installed replacement, and turns the
 * library's NUL-separated name lists into string lists. It also provides an in-memory fake that
 * answers from plain lists and records every request. The fake runs a single serial port watch
 * under a mutex, so port events can be fired from any thread.
 */
#include "ui_shared/DeviceLibrary.h"

#include <QDir>

#include "ui_shared/SharedStrings.h"

#include <QMutexLocker>

#include <algorithm>
#include <cstring>

bool CDeviceLibrary::HasBluetoothAdapter()
{
    // Any entry named hci* under the sysfs Bluetooth class counts as an adapter.
    return !QDir(QStringLiteral("/sys/class/bluetooth")).entryList({QStringLiteral("hci*")}, QDir::AllEntries | QDir::System).isEmpty();
}

int CKvsdkDeviceLibrary::BluetoothState()
{
    return ::GetBluetoothState();
}

int CKvsdkDeviceLibrary::ListSerialPorts(char *buffer, int size)
{
    return ::ListSerialPorts(buffer, size);
}

int CKvsdkDeviceLibrary::ListPairedDevices(char *buffer, int size)
{
    return ::ListPairedDevices(buffer, size);
}

int CKvsdkDeviceLibrary::SearchDevices(char *buffer, int size, int timeoutMs)
{
    return ::SearchDevices(buffer, size, timeoutMs);
}

int CKvsdkDeviceLibrary::PairDevice(const char *name, const char *password)
{
    return ::PairDevice(name, password);
}

int CKvsdkDeviceLibrary::RemoveDevice(const char *name)
{
    return ::RemoveDevice(name);
}

int CKvsdkDeviceLibrary::WatchSerialPorts(KVPortEventCallback callback, void *user)
{
    return ::WatchSerialPorts(callback, user);
}

int CKvsdkDeviceLibrary::StopSerialPortWatch(int watch)
{
    return ::StopSerialPortWatch(watch);
}

int CKvsdkDeviceLibrary::DetectUnconfiguredDevices()
{
    return ::DetectUnconfiguredDevices();
}

int CKvsdkDeviceLibrary::SetLePairingPin(const char *pin)
{
    return ::SetLePairingPin(pin);
}

namespace {
CDeviceLibrary *g_library = nullptr;
} // namespace

CDeviceLibrary &DeviceLibrary()
{
    // The kvsdk instance is built on first use; an installed library is not owned and must outlive
    // its use here.
    static CKvsdkDeviceLibrary kvsdk;
    return g_library ? *g_library : kvsdk;
}

void SetDeviceLibrary(CDeviceLibrary *library)
{
    g_library = library;
}

QStringList NamesFromList(const char *buffer, int length, int size)
{
    QStringList names;
    if (!buffer || length <= 0)
        return names;
    // A name not closed by a NUL before end is dropped. For example, "A\0\0" with length 3 gives
    // ["A"]: the second NUL closes an empty name, which is skipped.
    const int end = std::min(length, size);
    int start = 0;
    for (int i = 0; i < end; ++i) {
        if (buffer[i] != '\0')
            continue;
        if (i > start)
            names.append(QString::fromUtf8(buffer + start, i - start));
        start = i + 1;
    }
    return names;
}

unsigned ErrorTextId(int result)
{
    switch (result) {
    case -1:
        return IDS_NO_DEVICE_FOUND;
    case -2:
        return IDS_HELPER_MISSING;
    case -3:
        return IDS_HELPER_FUNCTION_MISSING;
    // Zero, positive results and any other negative value have no message.
    default:
        return 0;
    }
}

int CFakeDeviceLibrary::WriteNameList(const QStringList &names, char *buffer, int size)
{
    if (!buffer || size < 1)
        return -1;
    int used = 0;
    for (const QString &name : names) {
        const QByteArray bytes = name.toUtf8();
        // Leaves room for the name's NUL and the final NUL. For example, with size 8 and names
        // COM1 and COM2, COM1 takes 5 bytes (6 needed), and COM2 would need 11, so the list ends
        // with 6 bytes used.
        if (used + bytes.size() + 2 > size)
            break;
        std::memcpy(buffer + used, bytes.constData(), size_t(bytes.size()));
        used += int(bytes.size());
        buffer[used++] = '\0';
    }
    // The final NUL always fits, because size is at least 1 and each written name left room for
    // it.
    buffer[used++] = '\0';
    return used;
}

int CFakeDeviceLibrary::ListSerialPorts(char *buffer, int size)
{
    serialListSizes.append(size);
    ++listDepth;
    deepestList = std::max(deepestList, listDepth);
    if (onListSerialPorts)
        onListSerialPorts();
    const int result = WriteNameList(serialPorts, buffer, size);
    --listDepth;
    return result;
}

int CFakeDeviceLibrary::ListPairedDevices(char *buffer, int size)
{
    pairedListSizes.append(size);
    return WriteNameList(pairedDevices, buffer, size);
}

int CFakeDeviceLibrary::SearchDevices(char *buffer, int size, int timeoutMs)
{
    // The turn is counted before appending, so with two answers the third and later searches get
    // the second answer.
    const qsizetype turn = searchTimeouts.size();
    searchTimeouts.append(timeoutMs);
    if (searchFailure < 0)
        return searchFailure;
    const QStringList found =
        searchAnswers.isEmpty() ? QStringList() : searchAnswers.value(std::min(turn, searchAnswers.size() - 1));
    return WriteNameList(found, buffer, size);
}

int CFakeDeviceLibrary::PairDevice(const char *name, const char *password)
{
    const QString device = QString::fromUtf8(name);
    pairCalls.append({device, QString::fromUtf8(password)});
    // The call is recorded before the check, so refused attempts also show in pairCalls.
    if (refusePairing.contains(device) || QString::fromUtf8(password) != pairPassword)
        return pairFailure;
    // Pairing an already paired device does not list it twice.
    if (!pairedDevices.contains(device))
        pairedDevices.append(device);
    return 0;
}

int CFakeDeviceLibrary::RemoveDevice(const char *name)
{
    const QString device = QString::fromUtf8(name);
    removeCalls.append(device);
    // Every copy of the name is removed; the result is -1 when none was paired.
    return pairedDevices.removeAll(device) > 0 ? 0 : -1;
}

int CFakeDeviceLibrary::WatchSerialPorts(KVPortEventCallback callback, void *user)
{
    QMutexLocker lock(&m_watchLock);
    // Only one watch runs at a time; ids count up from 1 and are not reused.
    if (!callback || m_watchId)
        return -1;
    m_callback = callback;
    m_user = user;
    m_watchId = m_nextWatch++;
    return m_watchId;
}

int CFakeDeviceLibrary::StopSerialPortWatch(int watch)
{
    QMutexLocker lock(&m_watchLock);
    // A stale or zero id fails without touching the running watch.
    if (watch <= 0 || watch != m_watchId)
        return -1;
    m_stopped.append(watch);
    m_watchId = 0;
    m_callback = nullptr;
    m_user = nullptr;
    return 0;
}

bool CFakeDeviceLibrary::FirePortEvent(bool added, const QString &devicePath)
{
    // Held while the callback runs, as the real watch cannot be stopped
    // while its thread is inside the callback.
    QMutexLocker lock(&m_watchLock);
    if (!m_watchId)
        return false;
    m_callback(added ? 1 : 0, devicePath.toUtf8().constData(), m_user);
    return true;
}

bool CFakeDeviceLibrary::WatchRunning() const
{
    QMutexLocker lock(&m_watchLock);
    return m_watchId != 0;
}

QList<int> CFakeDeviceLibrary::StoppedWatches() const
{
    QMutexLocker lock(&m_watchLock);
    return m_stopped;
}

int CFakeDeviceLibrary::SetLePairingPin(const char *pin)
{
    lePins.append(QString::fromUtf8(pin ? pin : ""));
    return 0;
}
