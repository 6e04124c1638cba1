/*
 * Holds the built-in German table of the key writer's own strings and hands it out as a pointer
 * plus a count, the same shape the English library's KVStringResources returns.
 */
#include "tagsmith/TagsmithStrings.h"

#include "tagsmith/TagsmithResources.h"
#include "ui_shared/SharedStrings.h"

#include <iterator>

namespace {
// Each entry pairs a number from TagsmithResources.h with its German text. The shared dialogs'
// texts are not in this table.
const KVStringResource kGerman[] = {
    {IDS_ABOUTBOX, "Inf&o über KV Tagsmith..."},
    {ID_HELP, "Programmhilfe anzeigen (F1)\nProgrammhilfe anzeigen (F1)"},

    {IDS_TAGSMITH_CAPTION, "RB-KV Tagsmith"},
    {IDS_GERMAN, "Deutsch"},
    {IDS_ENGLISH, "Englisch"},
    {IDS_PLACEHOLDER, "Statisch"},
    {IDS_CONNECT, "Verbinden"},
    {IDS_DEVICE_TYPE_LABEL, "Gerätetyp:"},
    {IDS_KEY_GROUP, "Schlüssel Verwaltung"},
    {IDS_KEY_NUMBER_LABEL, "Key Nr.:"},
    {IDS_KEY_LABEL, "Key:"},
    {IDS_WRITE, "Schreiben"},
    {IDS_CLOSE, "Schliessen"},
    {IDS_UNKNOWN_DEVICE_TYPE, "Unbekannter Gerätetyp"},
    {IDS_NO_DEVICE_SELECTED, "Kein Gerät ausgewählt"},
    {IDS_KEY_NOT_HEX, "Geben Sie einen hexadezimalen Schlüssel ein."},

    {IDS_WRITE_SUCCEEDED, "Schreiben erfolgreich beendet"},

    {IDS_ABOUT_CAPTION, "Info über KV Tagsmith"},
    {IDS_ABOUT_VERSION, "KV Tagsmith Version"},

    {IDS_WRITE_FAILED, "Der Schlüssel wurde nicht geschrieben: %1."},
    {IDS_CHOOSE_FREQUENCY, "Wählen Sie LF oder HF für den Schlüssel."},
};
} // namespace

// The array is static, so the pointer stays valid for the whole run.
const KVStringResource *TagsmithGermanStrings(int *count)
{
    *count = int(std::size(kGerman));
    return kGerman;
}
