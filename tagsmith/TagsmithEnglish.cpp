// The key writer's English resource library, kv-tagsmithEng.so: the same
// string numbers as the built-in German table, with English texts. Plain C
// data, no Qt; the program loads it from its own folder.
#include "tagsmith/TagsmithResources.h"
#include "ui_shared/ResourceLibrary.h"
#include "ui_shared/SharedStrings.h"

#include <iterator>
#include <vector>

namespace {
const KVStringResource kEnglish[] = {
    {IDS_ABOUTBOX, "&About KV Tagsmith..."},
    {ID_HELP, "Show the program help (F1)\nShow the program help (F1)"},

    {IDS_TAGSMITH_CAPTION, "RB-KV Tagsmith"},
    {IDS_GERMAN, "German"},
    {IDS_ENGLISH, "English"},
    {IDS_PLACEHOLDER, "Static"},
    {IDS_CONNECT, "Connect"},
    {IDS_DEVICE_TYPE_LABEL, "Device type:"},
    {IDS_KEY_GROUP, "Key management"},
    {IDS_KEY_NUMBER_LABEL, "Key no.:"},
    {IDS_KEY_LABEL, "Key:"},
    {IDS_WRITE, "Write"},
    {IDS_CLOSE, "Close"},
    {IDS_UNKNOWN_DEVICE_TYPE, "Unknown device type"},
    {IDS_NO_DEVICE_SELECTED, "No device selected"},
    {IDS_KEY_NOT_HEX, "Please enter a hexadecimal key."},

    {IDS_WRITE_SUCCEEDED, "Key written successfully"},

    {IDS_ABOUT_CAPTION, "About KV Tagsmith"},
    {IDS_ABOUT_VERSION, "KV Tagsmith Version"},

    {IDS_WRITE_FAILED, "The key was not written: %1."},
    {IDS_CHOOSE_FREQUENCY, "Choose LF or HF for the key."},
};
} // namespace

extern "C" __attribute__((visibility("default"))) const KVStringResource *KVStringResources(int *count)
{
    // The key writer's own texts, then those of the shared dialogs.
    static const std::vector<KVStringResource> table = WithSharedEnglish(std::begin(kEnglish), std::end(kEnglish));
    *count = int(table.size());
    return table.data();
}
