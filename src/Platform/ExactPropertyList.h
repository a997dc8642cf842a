#pragma once
// XML property lists the program writes for itself to read back: file paths on the pasteboard
// and between its instances, preferences. Value::toXmlPropertyList() writes text as other
// programs will show it (U+FFFD for bytes that are not UTF-8, forbidden controls left out),
// which would change a path that is in no encoding. Written exactly, a string or key holding
// what XML cannot carry (bytes that are not UTF-8, controls other than tab, line feed and
// carriage return, U+FFFE, U+FFFF) is written as its bytes in base64, in an element marked
// encoding="base64" (<string encoding="base64">…</string>, the same for a key); the document
// stays well-formed XML, and Value::fromXmlPropertyList() gives every byte back. Other text is
// written as toXmlPropertyList() writes it.

#include <optional>
#include <string>

#include "Platform/Value.h"

namespace vistel {

// Fails (nullopt) where toXmlPropertyList() does.
std::optional<std::string> exactXmlPropertyList(const Value& value);

} // namespace vistel
