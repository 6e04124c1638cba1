#pragma once

#include "ui_shared/ResourceLibrary.h"

// The key writer's built-in German texts (its own numbers; the shared
// dialogs' texts come with the string table).
const KVStringResource *TagsmithGermanStrings(int *count);
