#pragma once

#include "devicelink/kvsdk.h"

#include <QList>
#include <QMutex>
#include <QString>
#include <QStringList>

#include <functional>

// The device library calls of the selection dialogs: port and device lists,
// pairing, removal and the serial port watch. The dialogs call the library in
// force, which is the device library itself unless a test installed another.
// Lists are the library's name lists (names each followed by a NUL, then one
// more NUL) in a buffer of the caller; results as in kvsdk.h.
class CDeviceLibrary
{
public:
    virtual ~CDeviceLibrary() = default;

    virtual int ListSerialPorts(char *buffer, int size) = 0;
    virtual int ListPairedDevices(char *buffer, int size) = 0;
    virtual int SearchDevices(char *buffer, int size, int timeoutMs) = 0;
    virtual int PairDevice(const char *name, const char *password) = 0;
    virtual int RemoveDevice(const char *name) = 0;

    // callback runs on the watch's own thread.
    virtual int WatchSerialPorts(KVPortEventCallback callback, void *user) = 0;
    virtual int StopSerialPortWatch(int watch) = 0;

    // The PIN that LE pairing answers with; 0, or -1 when it is not taken.
    virtual int SetLePairingPin(const char *pin)
    {
        (void)pin;
        return 0;
    }
    // True when the PC has a Bluetooth adapter (the system lists one).
    virtual bool HasBluetoothAdapter();
    // Whether Bluetooth can search and connect: KV_BLUETOOTH_ON, _OFF (every
    // adapter switched off) or _NONE (no adapter, or no Bluetooth service).
    virtual int BluetoothState() { return HasBluetoothAdapter() ? KV_BLUETOOTH_ON : KV_BLUETOOTH_NONE; }
    // KV_UNCONFIGURED_* bits of adapters plugged in without a driver.
    virtual int DetectUnconfiguredDevices() { return 0; }
};

// Calls kvsdk.
class CKvsdkDeviceLibrary : public CDeviceLibrary
{
public:
    int ListSerialPorts(char *buffer, int size) override;
    int ListPairedDevices(char *buffer, int size) override;
    int SearchDevices(char *buffer, int size, int timeoutMs) override;
    int PairDevice(const char *name, const char *password) override;
    int RemoveDevice(const char *name) override;
    int WatchSerialPorts(KVPortEventCallback callback, void *user) override;
    int StopSerialPortWatch(int watch) override;
    int DetectUnconfiguredDevices() override;
    int SetLePairingPin(const char *pin) override;
    int BluetoothState() override;
};

// The library in force.
CDeviceLibrary &DeviceLibrary();
// Installs library (not owned) in place of kvsdk; nullptr puts kvsdk back.
void SetDeviceLibrary(CDeviceLibrary *library);

// The names of a name list, in order, empty names left out; length is the
// library's result (bytes used), nothing is read beyond it or the buffer.
QStringList NamesFromList(const char *buffer, int length, int size);

// The message text for a negative list, search, pair or remove result:
// -1 no device found, -2 helper missing, -3 helper function missing; 0 (no
// text) for any other value.
unsigned ErrorTextId(int result);

// A device library in memory, for tests and pictures of the dialogs. Paired
// devices, serial ports and search answers are plain lists; pairing a device
// with the right password adds it to the paired devices, removing one takes
// it away. Everything it records is guarded, since the watch events come from
// other threads.
class CFakeDeviceLibrary : public CDeviceLibrary
{
public:
    struct PairCall {
        QString name;
        QString password;
    };

    // What the library answers.
    QStringList serialPorts;
    QStringList pairedDevices;
    // One answer per search, in turn; the last one repeats. Empty: nothing
    // found.
    QList<QStringList> searchAnswers;
    // A negative value makes every search fail with it.
    int searchFailure = 0;
    // The password that pairing accepts; pairing fails with pairFailure for
    // any other or for a name in refusePairing.
    QString pairPassword = QStringLiteral("8027");
    QStringList refusePairing;
    int pairFailure = -1;
    // Whether the PC has a Bluetooth adapter, and whether it is switched off.
    bool bluetoothAdapter = true;
    bool bluetoothOff = false;
    // What DetectUnconfiguredDevices answers.
    int unconfiguredDevices = 0;
    // Called at the start of every ListSerialPorts (after it is counted).
    std::function<void()> onListSerialPorts;

    // What the dialogs asked.
    QList<int> serialListSizes;
    QList<int> pairedListSizes;
    QList<int> searchTimeouts;
    QList<PairCall> pairCalls;
    QStringList lePins;
    QStringList removeCalls;
    int listDepth = 0;
    int deepestList = 0;

    int ListSerialPorts(char *buffer, int size) override;
    int ListPairedDevices(char *buffer, int size) override;
    int SearchDevices(char *buffer, int size, int timeoutMs) override;
    int PairDevice(const char *name, const char *password) override;
    int RemoveDevice(const char *name) override;
    int WatchSerialPorts(KVPortEventCallback callback, void *user) override;
    int StopSerialPortWatch(int watch) override;
    int SetLePairingPin(const char *pin) override;
    bool HasBluetoothAdapter() override { return bluetoothAdapter; }
    int BluetoothState() override
    {
        return !bluetoothAdapter ? KV_BLUETOOTH_NONE : bluetoothOff ? KV_BLUETOOTH_OFF : KV_BLUETOOTH_ON;
    }
    int DetectUnconfiguredDevices() override { return unconfiguredDevices; }

    // Sends a port event to the running watch as the watch thread would (call
    // it from any thread). False when no watch runs.
    bool FirePortEvent(bool added, const QString &devicePath);
    bool WatchRunning() const;
    QList<int> StoppedWatches() const;

    // Writes names as a name list into buffer, the way the library does:
    // a name that does not fit with its NUL and the final NUL ends the list.
    static int WriteNameList(const QStringList &names, char *buffer, int size);

private:
    mutable QMutex m_watchLock;
    KVPortEventCallback m_callback = nullptr;
    void *m_user = nullptr;
    int m_watchId = 0;
    int m_nextWatch = 1;
    QList<int> m_stopped;
};
