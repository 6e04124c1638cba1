#include "ui_shared/SharedStrings.h"

#include <iterator>

namespace {
const KVStringResource kGerman[] = {
    {IDS_RENAME_CAPTION, "Datei umbenennen"},
    {IDS_RENAME_OLD_NAME, "Alter Name:"},
    {IDS_RENAME_NEW_NAME, "Neuer Name:"},
    {IDS_BUTTON_OK, "OK"},
    {IDS_BUTTON_CANCEL, "Abbrechen"},
};
} // namespace

const KVStringResource *SharedGermanStrings(int *count)
{
    *count = int(std::size(kGerman));
    return kGerman;
}
