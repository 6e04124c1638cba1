#pragma once

#include <vector>

#include "ui_shared/ResourceLibrary.h"

// Texts of the shared dialogs. Dialog n keeps its texts at n * 100 + k, so the
// numbers stay clear of the programs' own strings; a dialog's messages keep
// their old message number in k (message 150 of dialog 166 is 16650). Each
// program's English resource library carries these numbers too.
enum SharedStringId : unsigned {
    IDS_RENAME_CAPTION = 21000,   // dialog 210
    IDS_RENAME_OLD_NAME = 21001,
    IDS_RENAME_NEW_NAME = 21002,
    IDS_BUTTON_OK = 21003,
    IDS_BUTTON_CANCEL = 21004,
    IDS_RENAME_INVALID_NAME = 21010,

    // Dialog 166 (the key writer's 130): port selection.
    IDS_PORT_SELECT_CAPTION = 16600,
    IDS_PORT_SELECT_GROUP = 16601,
    IDS_PORT_SELECT_REMOVE = 16602,
    IDS_PORT_SELECT_SEARCH = 16603,
    IDS_PORT_SELECT_LIST_COM = 16604,
    IDS_PORT_SELECT_TIMEOUT = 16605,
    IDS_PORT_SELECT_NAME = 16606,
    IDS_PORT_SELECT_NAME_INVALID = 16607,   // %1: the name
    IDS_PORT_SELECT_NOTHING_FOUND = 16608,
    IDS_PORT_SELECT_ADAPTER_NO_DRIVER = 16609,
    // Messages for negative device library results (ErrorTextId).
    IDS_NO_DEVICE_FOUND = 16650,
    IDS_HELPER_MISSING = 16651,
    IDS_HELPER_FUNCTION_MISSING = 16652,

    // Dialog 211: device search.
    IDS_DEVICE_SEARCH_CAPTION = 21100,
    IDS_DEVICE_SEARCH_GROUP = 21101,
    IDS_DEVICE_SEARCH_SEARCH = 21102,
    IDS_DEVICE_SEARCH_PASSWORD = 21103,
    IDS_DEVICE_SEARCH_CONNECT = 21104,
    IDS_DEVICE_SEARCH_CLOSE = 21105,
    IDS_LOADING_LIST = 21140,        // the explorer's
    IDS_DEVICE_PAIRED = 21147,
    IDS_PAIRING_FAILED = 21148,
    IDS_LOADING_LIST_KEYWRITER = 21149,
    IDS_PASSWORD_FOUR_DIGITS = 21180,
    IDS_PASSWORD_NOT_KEPT = 21190,   // no keyring: kept until the program ends

    // Dialog 100, the about box. Caption and version text name the program:
    // each program's own table carries them; the maker's lines are shared.
    IDS_ABOUT_CAPTION = 10000,
    IDS_ABOUT_VERSION = 10001,       // control 101
    IDS_ABOUT_MAKER = 10002,
    IDS_ABOUT_STREET = 10003,
    IDS_ABOUT_CITY = 10004,
    IDS_ABOUT_PHONE = 10005,
    IDS_ABOUT_FAX = 10006,
    IDS_ABOUT_MAIL = 10007,          // control 103
    IDS_ABOUT_WEB = 10008,           // control 104
    IDS_ABOUT_COPYRIGHT = 10009,
    IDS_ABOUT_OK = 10010,

    // Starting a sibling tool or opening a manual failed (ShellOpen.h).
    IDS_NO_RESOURCES = 206,
    IDS_HELP_FILE_MISSING = 209,     // %s: the file
    IDS_HELP_PATH_MISSING = 210,     // %s: the folder
    IDS_UNKNOWN_ERROR = 211,         // %d: the system's error number
    IDS_NO_PDF_READER = 212,

    // Messages of the dialogs' data validation, at the numbers the dialog
    // framework gives them.
    IDS_PARSE_INT = 61712,
    IDS_PARSE_INT_RANGE = 61714,     // %1, %2: the range's ends
    IDS_PARSE_STRING_SIZE = 61716,   // %1: the most characters
    IDS_PARSE_UINT = 61719,

    // Port selection: a typed network port that the library cannot open.
    IDS_PORT_SELECT_NETWORK_INVALID = 6410,  // %1: the name
    // The device search when Bluetooth cannot search.
    IDS_BLUETOOTH_OFF = 6350,
    IDS_BLUETOOTH_MISSING = 6351,
    // Why a device command failed (DeviceFailure.h): a phrase that follows
    // a colon.
    IDS_DEVICE_LINK_LOST = 6200,
    IDS_DEVICE_NO_ANSWER = 6201,
    IDS_DEVICE_BAD_ANSWER = 6202,     // %1: the link's error number
    IDS_DEVICE_REFUSED = 6203,        // %1: the device's status
};

// The German texts of the numbers above.
const KVStringResource *SharedGermanStrings(int *count);
// The English texts of the same numbers, for the programs' English resource
// libraries (plain data, no Qt).
const KVStringResource *SharedEnglishStrings(int *count);

// A program's English table followed by the shared dialogs' English texts:
// what a program's English library hands out.
inline std::vector<KVStringResource> WithSharedEnglish(const KVStringResource *begin, const KVStringResource *end)
{
    std::vector<KVStringResource> all(begin, end);
    int shared = 0;
    const KVStringResource *sharedTexts = SharedEnglishStrings(&shared);
    all.insert(all.end(), sharedTexts, sharedTexts + shared);
    return all;
}
