// The Linux side of serial port discovery: libudev for the list of tty
// devices and for hot-plug events, plain opens for probing.
#ifndef KV_PLATFORM_UDEVPORTSOURCE_H
#define KV_PLATFORM_UDEVPORTSOURCE_H

#include "PortDiscovery.h"

#include <memory>
#include <string>

// The tty devices from libudev. List() fails when libudev cannot be used:
// no context, a failed scan, or no tty at all (sysfs not mounted).
std::unique_ptr<SerialPortSource> CreateUdevPortSource();

// A udev monitor for tty devices; nullptr with error set when it cannot be
// set up. Arrivals are reported only for ttys with a device behind them.
std::unique_ptr<PortEventSource> CreateUdevPortMonitor(std::string* error);

// Opens devicePath the way the serial transport would (read/write, no
// controlling terminal, not waiting for carrier), declines a port that
// another program holds locked and an 8250 slot without a UART, and closes
// it again. True when it is a usable serial port.
bool ProbeSerialDevice(const std::string& devicePath);

#endif
