// Value::toXmlPropertyList() and exactXmlPropertyList(): the byte-stable XML property-list writer.

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "Platform/ExactPropertyList.h"
#include "Platform/Utf8.h"
#include "Platform/Value.h"
#include "Platform/ValueDetail.h"

namespace vistel {

namespace {

using valuedetail::integerText;
using valuedetail::isWritableDate;
using valuedetail::shortestReal;

constexpr std::string_view XmlHeader =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\">\n";

// How text XML cannot carry is written: as other programs will show it, or byte for byte.
enum class TextForm { Readable, Exact };

constexpr std::size_t Base64LineLength = 68;
constexpr char Base64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Only characters XML 1.0 allows are written, so that any XML reader takes the file: a byte
// sequence that is not UTF-8 becomes U+FFFD, and control characters other than tab, line feed
// and carriage return (and U+FFFE, U+FFFF) are left out. With `escape`, the markup characters
// are escaped and a carriage return is written as a character reference, which no reader turns
// into a line feed; without, the text is what a reader gets back.
void appendXmlText(std::string& out, std::string_view text, bool escape)
{
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            ++i;
            if (c < 0x20 && c != '\t' && c != '\n' && c != '\r')
                continue;
            if (!escape) {
                out += static_cast<char>(c);
                continue;
            }
            switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '\r': out += "&#13;"; break;
            default: out += static_cast<char>(c);
            }
            continue;
        }
        std::size_t length = 0;
        const char32_t code = decodeUtf8(text.substr(i), length);
        if (code == kNotUtf8)
            out += "\xEF\xBF\xBD"; // U+FFFD
        else if (code != 0xFFFE && code != 0xFFFF)
            out.append(text.substr(i, length));
        i += length;
    }
}

// Whether XML carries `text` as it is.
bool isXmlText(std::string_view text)
{
    std::string kept;
    appendXmlText(kept, text, false);
    return kept == text;
}

std::string base64Text(const std::uint8_t* bytes, std::size_t size)
{
    std::string text;
    text.reserve((size + 2) / 3 * 4);
    for (std::size_t i = 0; i < size; i += 3) {
        const std::size_t n = std::min<std::size_t>(3, size - i);
        const std::uint32_t chunk = (std::uint32_t(bytes[i]) << 16) | (n > 1 ? std::uint32_t(bytes[i + 1]) << 8 : 0) |
                                    (n > 2 ? std::uint32_t(bytes[i + 2]) : 0);
        text += Base64Alphabet[(chunk >> 18) & 63];
        text += Base64Alphabet[(chunk >> 12) & 63];
        text += n > 1 ? Base64Alphabet[(chunk >> 6) & 63] : '=';
        text += n > 2 ? Base64Alphabet[chunk & 63] : '=';
    }
    return text;
}

// A string or key element holding `text`, written as `form` says.
void appendTextElement(std::string& out, const char* element, std::string_view text, TextForm form)
{
    out += '<';
    out += element;
    if (form == TextForm::Exact && !isXmlText(text)) {
        out += " encoding=\"base64\">";
        out += base64Text(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    } else {
        out += '>';
        appendXmlText(out, text, true);
    }
    out += "</";
    out += element;
    out += ">\n";
}

// A dictionary's keys as a reader will get them back, in the reader's order: keys that only
// differed by what cannot be written become one, and the first of them is kept. Written
// exactly, every key is what it was.
std::vector<std::pair<std::string, const Value*>> writableEntries(const Value& dictionary, TextForm form)
{
    std::vector<std::pair<std::string, const Value*>> entries;
    bool changed = false;
    for (const auto& [key, item] : dictionary.asDictionary()) {
        std::string text;
        if (form == TextForm::Exact)
            text = key;
        else
            appendXmlText(text, key, false);
        changed = changed || text != key;
        entries.emplace_back(std::move(text), &item);
    }
    if (changed) {
        std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        entries.erase(std::unique(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first == b.first; }),
            entries.end());
    }
    return entries;
}

std::string xmlReal(double value)
{
    if (std::isnan(value))
        return "nan";
    if (std::isinf(value))
        return value > 0 ? "+infinity" : "-infinity";
    return shortestReal(value);
}

void appendBase64Lines(std::string& out, const Value::Bytes& bytes, const std::string& indent)
{
    const std::string text = base64Text(bytes.data(), bytes.size());
    for (std::size_t at = 0; at < text.size(); at += Base64LineLength) {
        out += indent;
        out.append(text, at, Base64LineLength);
        out += '\n';
    }
}

bool writeXmlValue(std::string& out, const Value& value, int depth, TextForm form, std::string& error)
{
    if (depth > valuedetail::MaxPropertyListNesting) {
        error = "nesting too deep";
        return false;
    }
    const std::string indent(static_cast<std::size_t>(depth), '\t');
    switch (value.type()) {
    case Value::Type::Null: error = "a null value cannot be written"; return false;
    case Value::Type::Object: error = "an object reference cannot be written"; return false;
    case Value::Type::Boolean: out += indent + (value.toBool() ? "<true/>\n" : "<false/>\n"); return true;
    case Value::Type::Integer: out += indent + "<integer>" + integerText(value) + "</integer>\n"; return true;
    case Value::Type::Real: out += indent + "<real>" + xmlReal(value.toDouble()) + "</real>\n"; return true;
    case Value::Type::String:
        out += indent;
        appendTextElement(out, "string", value.asString(), form);
        return true;
    case Value::Type::Data:
        out += indent + "<data>\n";
        appendBase64Lines(out, value.asData(), indent);
        out += indent + "</data>\n";
        return true;
    case Value::Type::Date:
        if (!isWritableDate(value.toDate())) {
            error = "date outside the years 0000 to 9999";
            return false;
        }
        out += indent + "<date>" + value.toDate().iso8601() + "</date>\n";
        return true;
    case Value::Type::Array:
        if (value.asArray().empty()) {
            out += indent + "<array/>\n";
            return true;
        }
        out += indent + "<array>\n";
        for (const auto& item : value.asArray())
            if (!writeXmlValue(out, item, depth + 1, form, error))
                return false;
        out += indent + "</array>\n";
        return true;
    case Value::Type::Dictionary:
        if (value.asDictionary().empty()) {
            out += indent + "<dict/>\n";
            return true;
        }
        out += indent + "<dict>\n";
        for (const auto& [key, item] : writableEntries(value, form)) {
            out += indent + "\t";
            appendTextElement(out, "key", key, form);
            if (!writeXmlValue(out, *item, depth + 1, form, error))
                return false;
        }
        out += indent + "</dict>\n";
        return true;
    }
    return false;
}

std::optional<std::string> writeXmlPropertyList(const Value& value, TextForm form)
{
    std::string out(XmlHeader);
    std::string error;
    if (!writeXmlValue(out, value, 0, form, error))
        return std::nullopt;
    out += "</plist>\n";
    return out;
}

} // namespace

std::optional<std::string> Value::toXmlPropertyList() const { return writeXmlPropertyList(*this, TextForm::Readable); }

std::optional<std::string> exactXmlPropertyList(const Value& value) { return writeXmlPropertyList(value, TextForm::Exact); }

} // namespace vistel
