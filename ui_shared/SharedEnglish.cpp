// English texts of the shared dialogs. Each program's English resource
// library appends them to its own table, so this file holds plain data only.
#include "ui_shared/SharedStrings.h"

#include <iterator>

namespace {
// Each entry pairs a shared number with its English text. The numbers must match the German
// table's so that each English text replaces its German one. The placeholders (%1, %2, %s, %d)
// must match the German texts too, since callers fill them the same way whatever the language.
// Entries are grouped by dialog, not sorted by number: 21010 comes before 21003. The about box's
// caption and version numbers are absent because each program's own table carries them. Two
// list-loading numbers carry the same text. An embedded "\n" starts a second line of the message.
const KVStringResource kEnglish[] = {
    {IDS_RENAME_CAPTION, "Rename file"},
    {IDS_RENAME_OLD_NAME, "Old name:"},
    {IDS_RENAME_NEW_NAME, "New name:"},
    {IDS_RENAME_INVALID_NAME, "The new name must not be empty and must not contain \"/\"."},
    {IDS_BUTTON_OK, "OK"},
    {IDS_BUTTON_CANCEL, "Cancel"},

    {IDS_PORT_SELECT_CAPTION, "Select device"},
    {IDS_PORT_SELECT_GROUP, "Device"},
    {IDS_PORT_SELECT_REMOVE, "Remove"},
    {IDS_PORT_SELECT_SEARCH, "Search"},
    {IDS_PORT_SELECT_LIST_COM, "List COM ports"},
    {IDS_PORT_SELECT_TIMEOUT, "Timeout in [ms]"},
    {IDS_PORT_SELECT_NAME, "Name:"},
    {IDS_PORT_SELECT_NAME_INVALID,
     "%1 is not a serial port.\nEnter the path of a terminal device (for example /dev/ttyUSB0) "
     "or the name of a Bluetooth device."},
    {IDS_PORT_SELECT_ADAPTER_NO_DRIVER, "USB adapter without a driver: see \"kvctl ports\"."},
    {IDS_PORT_SELECT_NOTHING_FOUND, "Nothing found. Enter a name or choose \"List COM ports\"."},
    {IDS_NO_DEVICE_FOUND, "No KV device found"},
    {IDS_HELPER_MISSING, "The KV_Find helper DLL is missing!"},
    {IDS_HELPER_FUNCTION_MISSING, "Required function missing in the KV_Find DLL!"},

    {IDS_DEVICE_SEARCH_CAPTION, "Search device"},
    {IDS_DEVICE_SEARCH_GROUP, "Device"},
    {IDS_DEVICE_SEARCH_SEARCH, "Search"},
    {IDS_DEVICE_SEARCH_PASSWORD, "Password:"},
    {IDS_DEVICE_SEARCH_CONNECT, "Connect"},
    {IDS_DEVICE_SEARCH_CLOSE, "Close"},
    {IDS_LOADING_LIST, "Loading list"},
    {IDS_DEVICE_PAIRED, "Device has been connected"},
    {IDS_PAIRING_FAILED, "Connection to device not possible"},
    {IDS_LOADING_LIST_KEYWRITER, "Loading list"},
    {IDS_PASSWORD_FOUR_DIGITS, "The password must consist of 4 digits!"},
    {IDS_PASSWORD_NOT_KEPT, "No keyring available: the password is kept only until the program ends."},

    {IDS_ABOUT_MAKER, "Qel Applikationen GmbH"},
    {IDS_ABOUT_STREET, "Musterstrasse 12"},
    {IDS_ABOUT_CITY, "12345 Musterstadt, Germany"},
    {IDS_ABOUT_PHONE, "Phone: +49 1234 5678-0"},
    {IDS_ABOUT_FAX, "Fax: +49 1234 5678-99"},
    {IDS_ABOUT_MAIL, "info@qel-applikationen.example"},
    {IDS_ABOUT_WEB, "www.qel-applikationen.example"},
    {IDS_ABOUT_COPYRIGHT, "Copyright © Qel 2024"},
    {IDS_ABOUT_OK, "OK"},

    {IDS_NO_RESOURCES, "Not enough system resources!"},
    {IDS_HELP_FILE_MISSING, "Help file <%s> not found!"},
    {IDS_HELP_PATH_MISSING, "Path <%s> of the help file not found"},
    {IDS_UNKNOWN_ERROR, "Unknown error %d "},
    {IDS_NO_PDF_READER,
     "A program that reads PDF files is needed to show the help.\n"
     "You can install a PDF viewer from the software manager of your system."},

    {IDS_PARSE_INT, "Please enter an integer."},
    {IDS_PARSE_INT_RANGE, "Please enter an integer between %1 and %2."},
    {IDS_PARSE_STRING_SIZE, "Please enter no more than %1 characters."},
    {IDS_PARSE_UINT, "Please enter a positive integer."},

    {IDS_PORT_SELECT_NETWORK_INVALID,
     "%1 is not a valid network port.\nEnter rfc2217://HOST:PORT or socket://HOST:PORT "
     "(an IPv6 address in square brackets)."},
    {IDS_BLUETOOTH_OFF, "Bluetooth is switched off"},
    {IDS_BLUETOOTH_MISSING, "Bluetooth is not available"},
    {IDS_DEVICE_LINK_LOST, "the connection to the device is lost"},
    {IDS_DEVICE_NO_ANSWER, "the device does not answer"},
    {IDS_DEVICE_BAD_ANSWER, "the device's answer was garbled (error %1)"},
    {IDS_DEVICE_REFUSED, "the device refused (status %1)"},
};
} // namespace

// count is written without a check, so it must point at an int.
const KVStringResource *SharedEnglishStrings(int *count)
{
    *count = int(std::size(kEnglish));
    // The array has static storage, so the pointer stays valid for as long as the code is loaded.
    // std::size computes the count at compile time, so a new entry is counted without any further
    // change. Callers copy the entries, as WithSharedEnglish does.
    return kEnglish;
}
