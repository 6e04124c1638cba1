// Serial port discovery: the list of present serial ports that the port
// selection dialog and kvctl show, and a watch for ports that come and go.
//
// An entry is the port's device path, optionally followed by one label:
//   "/dev/ttyUSB0 [Qel USB Adapter]"   description begins with "Qel" or "TR-6"
//   "/dev/ttyACM0 [Qel Virtual COM]"   else USB vendor/product id 1C40/05AC
//   "/dev/ttyS0"                       anything else
// Entries are grouped by kind (ttyACM, ttyS, ttyUSB, then other kinds
// alphabetically) and ordered by the number at the end of the name.
#ifndef KV_PORTDISCOVERY_H
#define KV_PORTDISCOVERY_H

#include "kvsdk.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

// One tty device as the system's device database reports it.
struct SerialPortInfo {
    std::string devicePath;   // "/dev/ttyUSB0"; empty when the tty has no device node
    std::string description;  // USB product string, else the hardware database's model name
    std::string vendorId;     // USB vendor id in hex ("1c40"); empty when not on USB
    std::string productId;    // USB product id in hex ("05ac")
    bool hasRealParent = false;  // a device stands behind the tty: false for virtual
                                 // terminals and for 8250 slots without a UART
};

// One present USB device and whether a driver has taken it.
struct UsbDeviceInfo {
    std::string vendorId;   // hex as the system writes it ("0403")
    std::string productId;  // ("e130")
    bool driverBound = false;  // some interface of the device has a driver
};

// Where the list of tty devices comes from (libudev; a fake listing in tests).
class SerialPortSource {
public:
    virtual ~SerialPortSource();
    // Appends every tty device the system knows to ports. False when the
    // source cannot be used at all; discovery then probes device names.
    virtual bool List(std::vector<SerialPortInfo>& ports) = 0;
    // Appends every present USB device. False when the source cannot tell.
    virtual bool ListUsbDevices(std::vector<UsbDeviceInfo>&) { return false; }
};

// Adapters of the product family that are plugged in but have no driver (a
// product id the serial driver does not know gives no tty at all): bit 0
// (KV_UNCONFIGURED_FTDI) for 0403:E130, bit 1 (KV_UNCONFIGURED_VIRTUAL_COM)
// for 1C40:05AC. 0 when none is found or the source cannot tell.
int DetectUnconfiguredDevices(SerialPortSource& source);

// Tries to use one device path as a serial port; true when it is one that
// could be opened now. Used only when the device database is unusable.
using PortProbe = std::function<bool(const std::string& devicePath)>;

// Empties list and fills it with the present serial ports (libudev; probing
// the usual device names when libudev cannot be used). Always true.
bool EnumerateSerialPorts(std::vector<std::string>& list);

// The same over a given source and probe. One entry per device path; ttys
// without a real parent are left out. The probe runs only when the source
// fails, not when it succeeds with no ports.
bool EnumerateSerialPorts(std::vector<std::string>& list, SerialPortSource& source,
                                    const PortProbe& probe);

// Inserts entry before the first entry that sorts after it (kind, then
// number); entries that sort equal keep their arrival order.
void InsertPortSorted(std::vector<std::string>& list, const std::string& entry);

// " [description]", " [Qel Virtual COM]" or "" for a port (rules above).
std::string PortLabel(const SerialPortInfo& port);

// The list entry of a port: device path + label.
std::string PortEntry(const SerialPortInfo& port);

// The device path of a list entry: the entry without its " [label]".
std::string PortPathOfEntry(std::string_view entry);

// The device names probed when libudev is unusable, in list order.
std::vector<std::string> ProbeCandidates();

// The stable name of a port in byIdFolder (a link there that resolves to the
// same device), for example "/dev/serial/by-id/usb-Qel_Adapter_1234-if00-port0";
// empty when there is none. devicePath may be a list entry with a label.
// When several links lead to the device, the first by name is taken.
std::string StableSerialName(std::string_view devicePath,
                                       const std::string& byIdFolder = "/dev/serial/by-id");

// ---- Hot plug -------------------------------------------------------------

struct PortEvent {
    enum class Kind { Added, Removed };
    Kind kind = Kind::Added;
    std::string devicePath;
};

// A source of tty arrivals and removals with a descriptor that becomes
// readable when events are pending (the udev monitor; a pipe in tests).
class PortEventSource {
public:
    virtual ~PortEventSource();
    virtual int Fd() const = 0;
    // Takes one pending event; false when none is left. Never blocks.
    virtual bool Next(PortEvent& event) = 0;
};

// Watches for serial ports that arrive or go away, on its own thread.
// The callback runs on that thread: a GUI posts the event to its own thread.
// Stop() and the destructor wake the thread through an event fd and join it;
// neither may be called from inside the callback (Stop() there only asks
// the thread to end after the callback returns).
class SerialPortWatch {
public:
    using Callback = std::function<void(const PortEvent&)>;

    explicit SerialPortWatch(Callback callback);
    // Watches a given source instead of the udev monitor.
    SerialPortWatch(Callback callback, std::unique_ptr<PortEventSource> source);
    ~SerialPortWatch();
    SerialPortWatch(const SerialPortWatch&) = delete;
    SerialPortWatch& operator=(const SerialPortWatch&) = delete;

    // Starts the thread; true when it runs (also when it already ran).
    // False when the monitor cannot be set up; error says why.
    bool Start(std::string* error = nullptr);
    void Stop();
    bool IsRunning() const { return thread_.joinable(); }

private:
    void Run();

    Callback callback_;
    std::unique_ptr<PortEventSource> source_;
    bool ownsSource_ = true;  // made by Start() from udev, dropped by Stop()
    int stopFd_ = -1;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

#endif
