#include "platform/UdevPortSource.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <libudev.h>
#include <linux/serial.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

// PORT_UNKNOWN from the kernel's serial_core: a UART slot with no UART.
constexpr int kPortUnknown = 0;

struct UdevDeleter {
    void operator()(udev* context) const { udev_unref(context); }
    void operator()(udev_enumerate* enumeration) const { udev_enumerate_unref(enumeration); }
    void operator()(udev_device* device) const { udev_device_unref(device); }
    void operator()(udev_monitor* monitor) const { udev_monitor_unref(monitor); }
};
template <typename T>
using UdevPtr = std::unique_ptr<T, UdevDeleter>;

std::string Text(const char* value)
{
    return value != nullptr ? std::string(value) : std::string();
}

// The 8250 type through the tty itself, for kernels whose tty has no "type"
// attribute. A port that cannot be opened is not offered, as other Linux
// port lists do.
bool Is8250WithUart(const char* devnode)
{
    const int fd = ::open(devnode, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    serial_struct info {};
    const bool unknown = ::ioctl(fd, TIOCGSERIAL, &info) == 0 && info.type == kPortUnknown;
    ::close(fd);
    return !unknown;
}

// Whether a real device stands behind a tty: virtual terminals, ptmx and
// the like have no parent; the kernel creates ttyS0..N for every 8250 slot
// and marks the slots without a UART with port type PORT_UNKNOWN.
bool HasDeviceBehind(udev_device* tty)
{
    const char* syspath = udev_device_get_syspath(tty);
    if (syspath != nullptr && std::strncmp(syspath, "/sys/devices/virtual/", 21) == 0)
        return false;
    udev_device* parent = udev_device_get_parent(tty);  // owned by tty
    if (parent == nullptr)
        return false;

    // serial_core ttys carry the port type as an attribute: no need to open
    // the port (which would toggle its modem lines).
    if (const char* type = udev_device_get_sysattr_value(tty, "type"))
        return std::atoi(type) != kPortUnknown;
    const char* driver = udev_device_get_driver(parent);
    if (driver != nullptr && std::strcmp(driver, "serial8250") == 0) {
        const char* devnode = udev_device_get_devnode(tty);
        return devnode != nullptr && Is8250WithUart(devnode);
    }
    return true;
}

SerialPortInfo Describe(udev_device* tty)
{
    SerialPortInfo port;
    port.devicePath = Text(udev_device_get_devnode(tty));
    if (port.devicePath.empty())
        return port;
    port.hasRealParent = HasDeviceBehind(tty);
    if (!port.hasRealParent)
        return port;

    if (udev_device* usb = udev_device_get_parent_with_subsystem_devtype(tty, "usb", "usb_device")) {
        port.description = Text(udev_device_get_sysattr_value(usb, "product"));
        port.vendorId = Text(udev_device_get_sysattr_value(usb, "idVendor"));
        port.productId = Text(udev_device_get_sysattr_value(usb, "idProduct"));
    }
    // The udev database (present while udevd runs) fills what sysfs lacks.
    if (port.description.empty())
        port.description = Text(udev_device_get_property_value(tty, "ID_MODEL_FROM_DATABASE"));
    if (port.vendorId.empty())
        port.vendorId = Text(udev_device_get_property_value(tty, "ID_VENDOR_ID"));
    if (port.productId.empty())
        port.productId = Text(udev_device_get_property_value(tty, "ID_MODEL_ID"));
    return port;
}

// Fills devices from the "usb" subsystem: the usb_device entries with their
// ids, and from the usb_interface entries which of them a driver serves.
bool ListUsb(std::vector<UsbDeviceInfo>& devices)
{
    UdevPtr<udev> context(udev_new());
    if (!context)
        return false;
    UdevPtr<udev_enumerate> enumeration(udev_enumerate_new(context.get()));
    if (!enumeration || udev_enumerate_add_match_subsystem(enumeration.get(), "usb") < 0
        || udev_enumerate_scan_devices(enumeration.get()) < 0)
        return false;

    std::vector<std::pair<std::string, UsbDeviceInfo>> found;  // syspath, device
    std::vector<std::string> served;  // syspaths of devices with a bound interface
    udev_list_entry* entry = nullptr;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumeration.get()))
    {
        UdevPtr<udev_device> device(udev_device_new_from_syspath(context.get(), udev_list_entry_get_name(entry)));
        if (!device)
            continue;
        const std::string type = Text(udev_device_get_devtype(device.get()));
        if (type == "usb_device") {
            UsbDeviceInfo info;
            info.vendorId = Text(udev_device_get_sysattr_value(device.get(), "idVendor"));
            info.productId = Text(udev_device_get_sysattr_value(device.get(), "idProduct"));
            found.emplace_back(Text(udev_device_get_syspath(device.get())), std::move(info));
        } else if (type == "usb_interface" && udev_device_get_driver(device.get()) != nullptr) {
            if (udev_device* owner = udev_device_get_parent_with_subsystem_devtype(device.get(), "usb", "usb_device"))
                served.push_back(Text(udev_device_get_syspath(owner)));
        }
    }
    for (auto& [syspath, info] : found) {
        info.driverBound = std::find(served.begin(), served.end(), syspath) != served.end();
        devices.push_back(std::move(info));
    }
    return true;
}

class UdevPortSource final : public SerialPortSource {
public:
    bool List(std::vector<SerialPortInfo>& ports) override
    {
        UdevPtr<udev> context(udev_new());
        if (!context)
            return false;
        UdevPtr<udev_enumerate> enumeration(udev_enumerate_new(context.get()));
        if (!enumeration || udev_enumerate_add_match_subsystem(enumeration.get(), "tty") < 0
            || udev_enumerate_scan_devices(enumeration.get()) < 0)
            return false;

        // Every Linux system has virtual ttys (tty, console, ptmx); a scan
        // that finds no tty at all means sysfs is missing (a bare container),
        // and then probing the device names is the better answer.
        udev_list_entry* first = udev_enumerate_get_list_entry(enumeration.get());
        if (first == nullptr)
            return false;

        udev_list_entry* entry = nullptr;
        udev_list_entry_foreach(entry, first)
        {
            UdevPtr<udev_device> tty(udev_device_new_from_syspath(context.get(), udev_list_entry_get_name(entry)));
            if (!tty)
                continue;  // gone between the scan and now
            SerialPortInfo port = Describe(tty.get());
            if (!port.devicePath.empty())
                ports.push_back(std::move(port));
        }
        return true;
    }

    bool ListUsbDevices(std::vector<UsbDeviceInfo>& devices) override { return ListUsb(devices); }
};

class UdevPortMonitor final : public PortEventSource {
public:
    static std::unique_ptr<UdevPortMonitor> Create(std::string* error)
    {
        auto fail = [error](const char* what) -> std::unique_ptr<UdevPortMonitor> {
            if (error != nullptr)
                *error = std::string(what) + ": " + std::strerror(errno);
            return nullptr;
        };
        UdevPtr<udev> context(udev_new());
        if (!context)
            return fail("udev_new");
        // "udev": events after udevd has set up the node and its links.
        UdevPtr<udev_monitor> monitor(udev_monitor_new_from_netlink(context.get(), "udev"));
        if (!monitor)
            return fail("udev monitor");
        if (udev_monitor_filter_add_match_subsystem_devtype(monitor.get(), "tty", nullptr) < 0
            || udev_monitor_enable_receiving(monitor.get()) < 0)
            return fail("udev monitor filter");
        const int fd = udev_monitor_get_fd(monitor.get());
        if (fd < 0)
            return fail("udev monitor descriptor");
        // Next() must never block; make sure whatever libudev chose.
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0)
            return fail("udev monitor descriptor");

        auto result = std::unique_ptr<UdevPortMonitor>(new UdevPortMonitor);
        result->context_ = std::move(context);
        result->monitor_ = std::move(monitor);
        return result;
    }

    int Fd() const override { return udev_monitor_get_fd(monitor_.get()); }

    bool Next(PortEvent& event) override
    {
        for (;;) {
            UdevPtr<udev_device> tty(udev_monitor_receive_device(monitor_.get()));
            if (!tty)
                return false;
            const char* action = udev_device_get_action(tty.get());
            const char* devnode = udev_device_get_devnode(tty.get());
            if (action == nullptr || devnode == nullptr)
                continue;
            if (std::strcmp(action, "add") == 0) {
                if (!HasDeviceBehind(tty.get()))
                    continue;
                event = {PortEvent::Kind::Added, devnode};
                return true;
            }
            if (std::strcmp(action, "remove") == 0) {
                // The parent is gone by now; every removed node is reported.
                event = {PortEvent::Kind::Removed, devnode};
                return true;
            }
        }
    }

private:
    UdevPortMonitor() = default;

    // Declared in this order so that the monitor is released before its context.
    UdevPtr<udev> context_;
    UdevPtr<udev_monitor> monitor_;
};

}  // namespace

std::unique_ptr<SerialPortSource> CreateUdevPortSource()
{
    return std::make_unique<UdevPortSource>();
}

std::unique_ptr<PortEventSource> CreateUdevPortMonitor(std::string* error)
{
    return UdevPortMonitor::Create(error);
}

bool ProbeSerialDevice(const std::string& devicePath)
{
    const int fd = ::open(devicePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;  // missing, no permission, or held exclusively (EBUSY)
    bool usable = ::isatty(fd) == 1;
    // A port that another program holds with flock is taken, not offered.
    if (usable && ::flock(fd, LOCK_EX | LOCK_NB) != 0)
        usable = false;
    serial_struct info {};
    if (usable && ::ioctl(fd, TIOCGSERIAL, &info) == 0 && info.type == kPortUnknown)
        usable = false;
    ::close(fd);
    return usable;
}
