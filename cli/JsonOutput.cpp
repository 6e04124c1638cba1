#include "JsonOutput.h"

#include "Cli.h"

#include <cstdio>

namespace kvctl {

std::string JsonText(const Json &document, int indent)
{
    // Invalid UTF-8 never gets here (PutDeviceText); replace rather than throw all the same.
    const std::string text = document.dump(indent, ' ', false, Json::error_handler_t::replace);
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // In valid UTF-8, 0xC2 is always a lead byte: 0xC2 0x80..0x9F is U+0080..U+009F.
        if (byte == 0xC2 && i + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F) {
                char escape[8];
                std::snprintf(escape, sizeof escape, "\\u%04x", unsigned(next));
                out += escape;
                ++i;
                continue;
            }
        }
        out += char(byte);
    }
    return out;
}

void PrintJson(const Json &document)
{
    std::printf("%s\n", JsonText(document, 2).c_str());
}

void PutDeviceText(Json &object, const std::string &key, const std::string &bytes)
{
    if (IsUtf8(bytes)) {
        object[key] = bytes;
        return;
    }
    object[key] = EscapeDeviceText(bytes);
    std::string hex;
    char pair[3];
    for (unsigned char c : bytes) {
        std::snprintf(pair, sizeof pair, "%02X", unsigned(c));
        hex += pair;
    }
    object[key + "_hex"] = hex;
}

}  // namespace kvctl
