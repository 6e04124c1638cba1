#pragma once

// Numbers of the explorer's commands, strings, toolbars and dialogs. The
// German texts are in ExplorerStrings.cpp, the English ones in the English
// resource library (ExplorerEnglish.cpp); both carry every number.

enum ExplorerCommandId : int {
    ID_REFRESH = 32771,            // F5
    ID_DELETE_ENTRY = 32775,
    ID_DELETE_FILE = 32776,        // local file list
    ID_STANDARD_SIZE_800 = 32777,
    ID_RENAME_ENTRY = 32778,
    ID_STANDARD_SIZE_1024 = 32779,
    ID_STANDARD_SIZE = 32780,      // the size menu
    ID_FOLDER_LOG = 32784,
    ID_COPY_TO_DEVICE = 32786,
    ID_FOLDER_SYSTEM = 32787,
    ID_FOLDER_SETUP = 32788,
    ID_COPY_FROM_DEVICE = 32790,
    ID_CONNECT = 32791,
    ID_FOLDER_APPLICATION = 32793,
    ID_OPEN_FILE = 32794,          // local file list
    ID_SELECT_DEVICE = 32795,
    ID_LANGUAGE_GERMAN = 32797,
    ID_LANGUAGE_ENGLISH = 32798,
    ID_FIRMWARE_UPDATE = 32799,
    ID_IMAGE_CONVERTER = 32802,
    ID_CONVERT_IMAGE = 32803,      // local file list: an image file
    ID_TAGSMITH = 32807,
    ID_BASIC_HELP = 32808,
    ID_FILE_OPEN = 57601,          // Ctrl+O
    ID_FILE_SAVE = 57603,          // Ctrl+S
    ID_APP_ABOUT = 57664,
    ID_APP_EXIT = 57665,
    ID_HELP = 57670,               // F1
};

enum ExplorerStringId : unsigned {
    IDR_MAINFRAME = 128,           // document string; also the device toolbar
    IDS_EXTRACT = 138,             // device list context menu: copy from the device
    IDS_FIRMWARE_STARTED = 141,
    IDS_SWITCH_ON_DEVICE = 149,
    IDS_SIZE_MENU_800 = 171,
    IDS_SIZE_MENU_1024 = 172,
    IDS_COLUMN_NAME = 175,
    IDS_COLUMN_SIZE = 176,
    IDS_COLUMN_MODIFIED = 178,
    IDS_UNKNOWN_DEVICE = 181,      // document title without a port name
    IDS_NEWER_DOCUMENT = 218,
    // Why a connection failed or ended; %1 the port, %2 the program or the
    // system's text.
    IDS_RENAME_FAILED = 240,       // %1: the file name
    IDS_PORT_BUSY = 241,
    IDS_PORT_BUSY_BY = 242,
    IDS_PORT_NO_PERMISSION = 243,
    IDS_PORT_MISSING = 244,
    IDS_PORT_OPEN_FAILED = 245,
    IDS_CONNECTION_LOST = 246,
    IDS_IDLE_MESSAGE = 57345,
    IDS_INDICATOR_CAPS = 59137,
    IDS_INDICATOR_NUM = 59138,
    IDS_INDICATOR_SCROLL = 59139,
    IDS_UNTITLED = 61440,
    IDS_ALL_FILES_FILTER = 61441,
    IDS_OPEN_DOCUMENT_FAILED = 61697,
    IDS_SAVE_DOCUMENT_FAILED = 61698,
    IDS_DOCUMENT_DAMAGED = 61699,

    // The about box's caption and version text (IDS_ABOUT_CAPTION,
    // IDS_ABOUT_VERSION) are in SharedStrings.h; their texts are the
    // explorer's own.

    // The local browser: the tree's places and the file error messages
    // (%1 = the file).
    IDS_LOCAL_COMPUTER = 6100,
    IDS_LOCAL_HOME = 6101,
    IDS_LOCAL_DESKTOP = 6102,
    IDS_LOCAL_FILESYSTEM = 6103,
    IDS_FILE_ERROR_GENERIC = 6110,
    IDS_FILE_ERROR_NOT_FOUND = 6111,
    IDS_FILE_ERROR_BAD_PATH = 6112,
    IDS_FILE_ERROR_ACCESS_DENIED = 6113,
    IDS_FILE_ERROR_SHARING = 6114,
    IDS_FILE_ERROR_HARD_IO = 6115,

    // The copy jobs: the failure message, the progress texts and the
    // caption of the copy dialog.
    IDS_COPY_FAILED = 137,
    IDS_COPY_NO_FILE_YET = 144,
    IDS_COPY_FILE_TEXT = 145,      // name, minutes, seconds
    IDS_COPY_COUNT_TEXT = 146,     // files done, file count
    IDS_COPY_CAPTION = 6120,

    // Why a network port (rfc2217://, socket://) could not be reached;
    // %1 the port, %2 the system's text.
    IDS_NET_REFUSED = 6400,
    IDS_NET_HOST_UNKNOWN = 6401,
    IDS_NET_NO_ANSWER = 6402,
    IDS_NET_BAD_NAME = 6403,
    IDS_NET_FAILED = 6404,
    // Device list: delete question and failures, overwrite question,
    // cancelled copy, connect in progress.
    IDS_DELETE_FAILED = 6210,           // %1: one line per file, "name: why"
    IDS_CONFIRM_DELETE_ONE = 6211,      // %1: the file name
    IDS_CONFIRM_DELETE_MANY = 6212,     // %1: the number of files
    IDS_CONFIRM_DELETE_CAPTION = 6213,
    IDS_DONT_ASK_AGAIN = 6214,
    IDS_DELETE_BUTTON = 6215,
    IDS_OVERWRITE_QUESTION = 6216,      // %1: the file name, %2: the folder
    IDS_OVERWRITE_CAPTION = 6217,
    IDS_REPLACE = 6218,
    IDS_REPLACE_ALL = 6219,
    IDS_SKIP = 6220,
    IDS_COPY_CANCELLED = 6221,          // %1: files copied, %2: files in the job
    IDS_CONNECTING = 6222,              // %1: the port
    // A local file that no program of the desktop opens (%1 = the file).
    IDS_NO_PROGRAM_FOR_FILE = 6250,
    // Transfers: limits of the device.
    IDS_FILE_TOO_LARGE_FOR_DEVICE = 6300,  // %1 = file name
    // The local file list while a folder is slow to answer.
    IDS_LOCAL_LIST_WAITING = 6325,
};

enum ExplorerToolbarId : int {
    IDR_DEVICE_TOOLBAR = 128,
    IDR_TRANSFER_TOOLBAR = 134,
    IDR_LOCAL_TOOLBAR = 141,
};

enum ExplorerDialogId : int {
    IDD_ABOUTBOX = 100,
    IDD_COPY_FILES = 138,
};

// Files looked for in the program folder.
#define KV_TAGSMITH_PROGRAM "kv-tagsmith"
#define KV_IMAGECONV_PROGRAM "kv-imageconv"
#define KV_BASIC_MANUAL "Anleitung-Manual RB-KV Basic.pdf"
#define KV_PROGRAM_MANUAL "Anleitung-Manual RB-KV Dadar.pdf"
