// kvctl's JSON documents: one per command on stdout, errors as one object on stderr.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace kvctl {

using Json = nlohmann::json;

// The document as UTF-8 text (indent < 0: on one line). Besides what JSON
// escapes itself, the C1 controls (U+0080 to U+009F) are written as \u
// escapes, so that no text from the device can drive a terminal.
std::string JsonText(const Json &document, int indent);

// Prints the document on stdout, indented, with a line end.
void PrintJson(const Json &document);

// Puts text from the device under key. JSON strings are Unicode: bytes that
// are no valid UTF-8 are written escaped as the text output shows them
// ("\344"), and key + "_hex" then holds the device's own bytes in hexadecimal.
void PutDeviceText(Json &object, const std::string &key, const std::string &bytes);

}  // namespace kvctl
