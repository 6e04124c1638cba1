#pragma once

// Numbers of the key writer's dialogs, controls and strings. The German
// texts are in TagsmithStrings.cpp, the English ones in the English resource
// library (TagsmithEnglish.cpp); both carry every number.

enum TagsmithDialogId : int {
    IDD_ABOUTBOX = 100,
    IDD_KVTAGSMITH_DIALOG = 102,
    IDD_SCHREIB_ERFOLG = 110,
};

enum TagsmithControlId : int {
    IDC_CLOSE = 1,
    IDC_WRITE = 1012,
    IDC_KEY_TEXT = 1017,
    IDC_KEY_NUMBER = 1018,
    IDC_CHOOSE_PORT = 1020,
    IDC_CONNECT = 1021,
    IDC_DEVICE_TYPE = 1022,
    IDC_PORT_NAME = 1023,
    IDC_GERMAN = 1027,
    IDC_ENGLISH = 1028,
    IDC_LF = 1029,
    IDC_HF = 1030,
};

enum TagsmithStringId : unsigned {
    IDS_ABOUTBOX = 101,             // the about item of the dialog's menu
    ID_HELP = 57670,                // F1

    // Dialog 102, the key writer.
    IDS_TAGSMITH_CAPTION = 10200,
    IDS_GERMAN = 10201,
    IDS_ENGLISH = 10202,
    IDS_PLACEHOLDER = 10203,        // the labels' text until they are set
    IDS_CONNECT = 10204,
    IDS_DEVICE_TYPE_LABEL = 10205,
    IDS_KEY_GROUP = 10206,
    IDS_KEY_NUMBER_LABEL = 10207,
    IDS_KEY_LABEL = 10208,
    IDS_WRITE = 10209,
    IDS_CLOSE = 10210,
    IDS_UNKNOWN_DEVICE_TYPE = 10250,
    IDS_NO_DEVICE_SELECTED = 10251,
    IDS_KEY_NOT_HEX = 10252,
    IDS_WRITE_FAILED = 6230,        // %1: why (DeviceFailureText)
    IDS_CHOOSE_FREQUENCY = 6231,

    // Dialog 110, the success notice.
    IDS_WRITE_SUCCEEDED = 11000,
};

// Files looked for in the program folder.
#define KV_TAGSMITH_MANUAL "Anleitung-Manual RB-KV Dadar.pdf"
