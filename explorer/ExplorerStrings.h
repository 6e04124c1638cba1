#pragma once

#include "ui_shared/ResourceLibrary.h"

// The explorer's built-in German string table.
const KVStringResource *ExplorerGermanStrings(int *count);
