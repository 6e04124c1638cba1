#pragma once

#include "ui_shared/ResourceLibrary.h"

// Texts of the shared dialogs. Dialog n keeps its texts at n * 100 + k, so the
// numbers stay clear of the programs' own strings. Each program's English
// resource library carries these numbers too.
enum SharedStringId : unsigned {
    IDS_RENAME_CAPTION = 21000,   // dialog 210
    IDS_RENAME_OLD_NAME = 21001,
    IDS_RENAME_NEW_NAME = 21002,
    IDS_BUTTON_OK = 21003,
    IDS_BUTTON_CANCEL = 21004,
};

// The German texts of the numbers above.
const KVStringResource *SharedGermanStrings(int *count);
