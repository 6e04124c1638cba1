// The explorer's English resource library, kv-explorerEng.so: the same
// string numbers as the built-in German table, with English texts. Plain C
// data, no Qt; the program loads it from its own folder.
#include "explorer/ExplorerResources.h"
#include "ui_shared/ResourceLibrary.h"
#include "ui_shared/SharedStrings.h"

#include <iterator>
#include <vector>

namespace {
// Each entry pairs a string number with its English text. Command texts hold a status text and a
// short name separated by "\n"; the main frame entry holds several "\n"-separated fields, some of
// them empty, which are read by position, so their count must stay. Placeholders come in two
// styles, printf-like %s and %d and numbered %1 and %2, and each text keeps the style and count
// its callers fill in; with 2 and 5, "%d of %d files copied" gives "2 of 5 files copied", and %02d
// pads 5 to 05.
const KVStringResource kEnglish[] = {
    {IDR_MAINFRAME, "KV Explorer\n\nKV Explorer\nKV Explorer\n\nKV Explorer.Document\nKV Explorer"},
    {ID_DELETE_ENTRY, "Delete the file from the device\nDelete"},
    {ID_DELETE_FILE, "Delete the file\nDelete"},
    {ID_STANDARD_SIZE_800, "Restores the window to the standard size 800 x 600\nStandard size (800x600)"},
    {ID_RENAME_ENTRY, "Rename the file\nRename"},
    {ID_STANDARD_SIZE_1024, "Restores the window to the standard size 1024 x 768\nStandard size (1024x768)"},
    {ID_STANDARD_SIZE, "Choose a preset window size\nStandard size"},
    {ID_FOLDER_LOG, "Log\nLog"},
    {ID_COPY_TO_DEVICE, "Copy the file into the device\nFile -> device"},
    {ID_FOLDER_SYSTEM, "System\nSystem"},
    {ID_FOLDER_SETUP, "Setup\nSetup"},
    {ID_COPY_FROM_DEVICE, "Copy the file from the device\nExtract"},
    {ID_CONNECT, "Connect to\nConnect"},
    {ID_FOLDER_APPLICATION, "Application folder\nApplication"},
    {ID_OPEN_FILE, "Edit the file\nEdit"},
    {ID_SELECT_DEVICE, "Select the device\nSearch"},
    {ID_LANGUAGE_GERMAN, "Choose the German user interface\nGerman"},
    {ID_LANGUAGE_ENGLISH, "Choose the English user interface\nEnglish"},
    {ID_FIRMWARE_UPDATE, "Start the firmware update\nFirmware update"},
    {ID_IMAGE_CONVERTER, "Start the ImageConverter\nImageConverter"},
    {ID_CONVERT_IMAGE, "Convert the image\nConvert"},
    {ID_TAGSMITH, "Start Tagsmith\nTagsmith"},
    {ID_BASIC_HELP, "Open the Basic help\nBasic help"},
    {ID_FILE_OPEN, "Opens an existing document.\nOpen"},
    {ID_FILE_SAVE, "Saves the active document.\nSave"},
    {ID_APP_ABOUT, "Shows program information, version number and copyright.\nAbout"},
    {ID_APP_EXIT, "Quits the application; prompts to save documents.\nExit"},
    {ID_HELP, "Show the program help (F1)\nShow the program help (F1)"},

    {IDS_EXTRACT, "Extract"},
    {IDS_FIRMWARE_STARTED,
     "The firmware update has been started.\nPlease wait until the device is ready again.\n"
     "Then you can connect to it once more."},
    {IDS_SWITCH_ON_DEVICE, "Please switch on the %s and then try to connect to it once more!"},
    {IDS_UNKNOWN_DEVICE, "Unknown"},
    {IDS_RENAME_FAILED, "The file %1 could not be renamed in the device."},
    {IDS_PORT_BUSY, "The port %1 is in use by another program."},
    {IDS_PORT_BUSY_BY, "The port %1 is in use by another program: %2"},
    {IDS_PORT_NO_PERMISSION,
     "No permission to use the port %1.\nAdd your user to the group \"dialout\" "
     "(sudo usermod -aG dialout $USER) and log in again."},
    {IDS_PORT_MISSING, "The port %1 does not exist."},
    {IDS_PORT_OPEN_FAILED, "The port %1 cannot be opened: %2"},
    {IDS_CONNECTION_LOST, "Connection lost"},
    {IDS_NEWER_DOCUMENT,
     "This file was saved by a newer version of the program.\n"
     "It is read as far as this version understands it."},
    {IDS_SIZE_MENU_800, "800 x 600"},
    {IDS_SIZE_MENU_1024, "1024 x 768"},
    {IDS_COLUMN_NAME, "File name"},
    {IDS_COLUMN_SIZE, "Size"},
    {IDS_COLUMN_MODIFIED, "Modified"},
    {IDS_IDLE_MESSAGE, "For help, press F1"},
    {IDS_INDICATOR_CAPS, "CAP"},
    {IDS_INDICATOR_NUM, "NUM"},
    {IDS_INDICATOR_SCROLL, "SCRL"},
    {IDS_UNTITLED, "Untitled"},
    {IDS_ALL_FILES_FILTER, "All files (*)"},
    {IDS_OPEN_DOCUMENT_FAILED, "The document <%s> could not be opened."},
    {IDS_SAVE_DOCUMENT_FAILED, "The document <%s> could not be saved."},
    {IDS_DOCUMENT_DAMAGED, "Unexpected file format in <%s>."},

    {IDS_LOCAL_COMPUTER, "Computer"},
    {IDS_LOCAL_HOME, "Home"},
    {IDS_LOCAL_DESKTOP, "Desktop"},
    {IDS_LOCAL_FILESYSTEM, "File System"},
    {IDS_FILE_ERROR_GENERIC, "An unnamed file error occurred while accessing %1."},
    {IDS_FILE_ERROR_NOT_FOUND, "%1 was not found."},
    {IDS_FILE_ERROR_BAD_PATH, "%1 contains an invalid path."},
    {IDS_FILE_ERROR_ACCESS_DENIED, "Access to %1 was denied."},
    {IDS_FILE_ERROR_SHARING, "A sharing violation occurred while accessing %1."},
    {IDS_FILE_ERROR_HARD_IO, "A hardware I/O error occurred while accessing %1."},
    {IDS_COPY_FAILED, "An error occurred during the file transfer, the file transfer was aborted!"},
    {IDS_COPY_NO_FILE_YET, "no file copied yet"},
    {IDS_COPY_FILE_TEXT, "Copying <%s> (%d:%02d)"},
    {IDS_COPY_COUNT_TEXT, "%d of %d files copied"},
    {IDS_COPY_CAPTION, "Copy files"},

    {IDS_ABOUT_CAPTION, "About KV Explorer"},
    {IDS_ABOUT_VERSION, "KV Explorer Version"},

    {IDS_NET_REFUSED, "The connection to %1 was refused: nothing accepts connections there."},
    {IDS_NET_HOST_UNKNOWN, "The host in %1 is not known (%2)."},
    {IDS_NET_NO_ANSWER, "The host in %1 does not answer."},
    {IDS_NET_BAD_NAME, "%1 is not a valid network port (rfc2217://HOST:PORT or socket://HOST:PORT)."},
    {IDS_NET_FAILED, "No connection to %1: %2"},
    {IDS_DELETE_FAILED, "These files were not deleted from the device:\n%1"},
    {IDS_CONFIRM_DELETE_ONE, "Delete \"%1\" from the device? This cannot be undone."},
    {IDS_CONFIRM_DELETE_MANY, "Delete %1 files from the device? This cannot be undone."},
    {IDS_CONFIRM_DELETE_CAPTION, "Delete files"},
    {IDS_DONT_ASK_AGAIN, "Do not ask again"},
    {IDS_DELETE_BUTTON, "Delete"},
    {IDS_OVERWRITE_QUESTION, "A file named \"%1\" already exists in %2. Do you want to replace it?"},
    {IDS_OVERWRITE_CAPTION, "Replace file"},
    {IDS_REPLACE, "Replace"},
    {IDS_REPLACE_ALL, "Replace all"},
    {IDS_SKIP, "Skip"},
    {IDS_COPY_CANCELLED, "Copy cancelled: %1 of %2 files copied."},
    {IDS_CONNECTING, "Connecting to %1 …"},
    {IDS_NO_PROGRAM_FOR_FILE, "No program is set up to open the file %1."},
    {IDS_FILE_TOO_LARGE_FOR_DEVICE, "The file <%1> is 2 GB or larger. The device cannot store files that large; nothing was copied."},
    {IDS_LOCAL_LIST_WAITING, "Waiting for the folder …"},
};
} // namespace

// extern "C" and default visibility keep the symbol's plain, unmangled name exported, so the
// program can look it up by that name once it has loaded the library. The table is built on the
// first call only, as a function-local static that is initialised once even with concurrent
// callers, and later calls return the same storage. count must point to writable memory, since it
// is written on every call.
extern "C" __attribute__((visibility("default"))) const KVStringResource *KVStringResources(int *count)
{
    // The explorer's own texts, then those of the shared dialogs.
    static const std::vector<KVStringResource> table = WithSharedEnglish(std::begin(kEnglish), std::end(kEnglish));
    *count = int(table.size());
    // The pointer refers to the static vector's storage, which is never changed after it is built,
    // so it stays valid while the library stays loaded; the caller must not free it.
    return table.data();
}
