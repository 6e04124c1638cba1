// kvctl's argument parsing and the escaping of device text: any input either
// parses into a value inside its bounds or is refused, escaped text never
// holds a control character, and device text in JSON always makes a document
// from which its bytes come back.
#include "Cli.h"
#include "DeviceFolder.h"
#include "JsonOutput.h"

#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    if (auto value = kvctl::ParseInteger(text, -5, 1000); value && (*value < -5 || *value > 1000))
        std::abort();
    if (auto value = kvctl::ParseHexNumber(text, 8); value && *value > 0xFFFFFFFFull)
        std::abort();
    if (auto bytes = kvctl::ParseHexBytes(text); bytes && bytes->size() * 2 > text.size())
        std::abort();
    for (unsigned char c : kvctl::EscapeDeviceText(text))
        if (c < 0x20 || c == 0x7F)
            std::abort();
    kvctl::DeviceBaseName(text);
    kvctl::HasParentComponent(text);

    kvctl::Json object = kvctl::Json::object();
    kvctl::PutDeviceText(object, "t", text);
    const kvctl::Json back = kvctl::Json::parse(kvctl::JsonText(object, -1));  // throws on a broken document
    if (kvctl::IsUtf8(text) ? back["t"] != text : back["t_hex"].get<std::string>().size() != 2 * text.size())
        std::abort();
    const kvctl::DeviceEntry entry = kvctl::ParseDeviceEntry(text);
    if (entry.modified.has_value() == entry.IsoModified().empty())
        std::abort();
    return 0;
}
