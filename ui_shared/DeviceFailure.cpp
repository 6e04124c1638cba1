/*
 * Turns a device library last-error value into a failure phrase and says whether that value means
 * the device is gone.
 */
#include "ui_shared/DeviceFailure.h"

#include "ui_shared/SharedStrings.h"
#include "ui_shared/StringTable.h"

namespace {
// The device library's last-error values.
constexpr int kNoLink = 3;
constexpr int kNoResponse = 4;
constexpr int kLinkErrors[] = {5, 6, 8, 10, 12};
} // namespace

bool IsDeviceGone(int linkError)
{
    return linkError == kNoLink || linkError == kNoResponse;
}

QString DeviceFailureText(int linkError)
{
    if (linkError == kNoLink)
        return KVString(IDS_DEVICE_LINK_LOST);
    if (linkError == kNoResponse)
        return KVString(IDS_DEVICE_NO_ANSWER);
    // Values not in these lists, 0 included, read as a refusal that carries the number itself.
    for (int error : kLinkErrors)
        if (linkError == error)
            return KVString(IDS_DEVICE_BAD_ANSWER).arg(linkError);
    return KVString(IDS_DEVICE_REFUSED).arg(linkError);
}
