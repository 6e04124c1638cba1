#pragma once

#include <QString>

// Why a device command failed, told by the link's last error (the device
// library's GetLastLinkError): a lost link (3, no link with the handle any
// more), no answer (4), a garbled answer (5, 6, 8, 10, 12) or the device's
// own refusal with its status byte. A phrase for after a colon, in the
// language in force.
QString DeviceFailureText(int linkError);

// True when the error means the device is gone: no answer, or the link is
// down. A device that answered with a status is still there.
bool IsDeviceGone(int linkError);
