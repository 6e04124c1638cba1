#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// What a device takes, told by its identification text.
enum KeyCapability : int {
    CapabilityNone = 0,
    CapabilityLF = 1,
    CapabilityHF = 2,
    CapabilityLFAndHF = 3,
};

// The capability of a device type text. A marker counts only after the
// first character, and case matters: "LF" or else "AC" means LF; "HF" adds
// HF; "610V2" and "610-V2" mean both.
int ClassifyDeviceType(const QString &deviceType);

// The limits of the key input for a frequency choice (0 LF, 1 HF, -1 none).
struct KeyLimits {
    int minNumber;
    int maxNumber;
    int maxKeyLength;   // characters of the key text
    int keyBytes;       // bytes sent; 0: nothing is sent
};
KeyLimits LimitsForFrequency(int frequencyChoice);

// The key bytes of a key text, least significant first, byteCount of them.
// The text is hexadecimal digits only, with an optional "0x"/"0X" in front
// and blanks around; anything else (a sign, a stray character, no digit at
// all, a value wider than byteCount bytes) gives no bytes, so that a typing
// error never ends up in a transponder.
std::optional<QByteArray> KeyBytesFromText(const QString &keyText, int byteCount);
