#pragma once

#include <QString>

// The programs that have the serial port devicePath open, as "name (PID n)"
// separated by ", ", as far as this user may see them (other users'
// processes stay hidden); empty when none is found. For a pseudo-terminal
// the program that holds its other end (the device side) is left out.
QString PortHolderText(const QString &devicePath);
