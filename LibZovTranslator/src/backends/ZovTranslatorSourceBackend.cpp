/*
 * Collects translatable texts from Objective-C implementation files. load checks the size, reads
 * the file as UTF-8 and preprocesses it. SourceParser then walks each @implementation block,
 * records its class and category, reads each method's selector from its declaration, and scans
 * that method's body for ZovTranslate and ZovTranslateWithComment calls. Each non-empty string
 * literal it finds becomes a source of that method. Failures inside load set a process-wide last
 * error, while a parse failure only makes load return false.
 */
#include "ZovTranslatorSourceBackend.h"


#include "Platform/Formatter.h"
#include "Platform/ThreadSafety.h"
#include "Preprocessor.h"
#include "TranslatorFiles.h"
#include "Utf16.h"
#include "ZovTranslatorManager.h"

namespace vistel {

namespace {

using namespace text_units;
constexpr std::size_t npos = std::u16string_view::npos;

// Shared by every thread through Guarded. Each failing load overwrites it, and a successful load
// does not clear it.
Guarded<std::optional<ZovTranslatorError>> lastErrorValue;

void setLastError(std::string message)
{
    // Every message gets the same domain and code 1.
    lastErrorValue.set(ZovTranslatorError {ZovTranslatorSourceBackend::ErrorDomain, 1, std::move(message)});
}

bool isAllSpace(std::u16string_view text)
{
    return skipSpace(text, 0) == text.size();
}

// Position after the marker occurrence at `at` when no name character follows it; otherwise
// npos and `next` is set past the longer name.
std::size_t markerEnd(std::u16string_view body, std::size_t at, std::size_t markerLength, std::size_t& next)
{
    std::size_t after = at + markerLength;
    if (after < body.size() && isNameChar(body[after])) {
        while (after < body.size() && isNameChar(body[after]))
            ++after;
        next = after;
        return npos;
    }
    return after;
}

// Text of the parenthesised argument group at `open`, leading white space skipped; `end` gets
// the position after the group. False when the group is unbalanced.
bool argumentOf(std::u16string_view body, std::size_t open, std::u16string_view& argument, std::size_t& end)
{
    // endOfGroup returns the position just past the closing parenthesis, so the argument excludes
    // both parentheses.
    end = endOfGroup(body, open);
    if (end == npos)
        return false;
    argument = body.substr(open + 1, end - open - 2);
    argument.remove_prefix(skipSpace(argument, 0));
    return true;
}

struct FoundSource {
    std::u16string_view text;
    std::optional<std::u16string_view> comment;
};

enum class MarkerCall { Found, NoMore, Malformed };

// The next call of `marker` at or after `i`: its argument, and `i` moved past the call.
// Malformed when the marker is not followed by a balanced parenthesised group.
MarkerCall nextMarkerCall(std::u16string_view body, std::u16string_view marker, std::size_t& i,
                          std::u16string_view& argument)
{
    // Occurrences inside string literals are ignored, and longer names that merely start with the
    // marker are stepped over.
    while ((i = findOutsideQuotes(body, marker, i)) != npos) {
        std::size_t next = 0;
        const std::size_t after = markerEnd(body, i, marker.size(), next);
        if (after == npos) {
            i = next;
            continue;
        }
        const std::size_t open = skipSpace(body, after);
        if (open >= body.size() || body[open] != '(')
            return MarkerCall::Malformed;
        std::size_t end = 0;
        if (!argumentOf(body, open, argument, end))
            return MarkerCall::Malformed;
        i = end;
        return MarkerCall::Found;
    }
    return MarkerCall::NoMore;
}

// ZovTranslate(@"text"); false when a marker call is malformed.
bool searchPlainMarkers(std::u16string_view body, std::vector<FoundSource>& found)
{
    std::size_t i = 0;
    std::u16string_view argument;
    for (;;) {
        const MarkerCall call = nextMarkerCall(body, u"ZovTranslate", i, argument);
        if (call == MarkerCall::NoMore)
            return true;
        // An empty or malformed call fails the whole search. A call whose argument is not an
        // @"..." literal, such as ZovTranslate(name), is skipped.
        if (call == MarkerCall::Malformed || argument.empty())
            return false;
        if (argument[0] == '@') {
            if (argument.size() < 2 || argument[1] != '"')
                return false;
            const std::size_t close = endOfQuoted(argument, 1);
            if (close == npos || !isAllSpace(argument.substr(close)))
                return false;
            // For example, the argument @"Open" has size 6. endOfQuoted(argument, 1) returns 6, so
            // the text is substr(2, 3), which is "Open". Escapes stay as written.
            const std::u16string_view text = argument.substr(2, close - 3);
            if (!text.empty())
                found.push_back({text, std::nullopt});
        }
    }
}

// ZovTranslateWithComment(@"text", @"comment"); a malformed call ends the search quietly.
void searchCommentedMarkers(std::u16string_view body, std::vector<FoundSource>& found)
{
    std::size_t i = 0;
    std::u16string_view argument;
    while (nextMarkerCall(body, u"ZovTranslateWithComment", i, argument) == MarkerCall::Found) {
        // The shortest accepted argument is @"",@"", which is 7 units.
        if (argument.size() < 7 || argument[0] != '@' || argument[1] != '"')
            return;
        const std::size_t close1 = endOfQuoted(argument, 1);
        if (close1 == npos)
            return;
        std::size_t k = skipSpace(argument, close1);
        // At least `,@""` (4 units) must remain from the comma on.
        if (argument.size() - k < 4 || argument[k] != ',')
            return;
        k = skipSpace(argument, k + 1);
        if (argument.size() - k < 3 || argument[k] != '@' || argument[k + 1] != '"')
            return;
        const std::size_t close2 = endOfQuoted(argument, k + 1);
        if (close2 == npos || !isAllSpace(argument.substr(close2)))
            return;
        const std::u16string_view text = argument.substr(2, close1 - 3);
        if (!text.empty())
            found.push_back({text, argument.substr(k + 2, close2 - k - 3)});
    }
}

class SourceParser {
public:
    SourceParser(ZovTranslatorData& data, std::u16string_view text) : data_(data), text_(text) { }

    // Each @implementation is handled in turn: the name characters after it are the class, a <...>
    // protocol list is skipped, and a parenthesised name is the category. An empty () gives an
    // empty category name.
    bool run()
    {
        static constexpr std::u16string_view implementation = u"@implementation";
        for (;;) {
            pos_ = findOutsideQuotes(text_, implementation, pos_);
            if (pos_ == npos)
                break;
            pos_ += implementation.size();
            while (pos_ < text_.size() && !isNameChar(text_[pos_]))
                ++pos_;
            const std::u16string_view className = readName();
            if (className.empty()) {
                setError(4); // the text ends before the class name
                break;
            }
            pos_ = skipSpace(text_, pos_);
            if (pos_ < text_.size() && text_[pos_] == '<') {
                const std::size_t end = endOfGroup(text_, pos_);
                if (end == npos)
                    break;
                pos_ = end;
            }
            pos_ = skipSpace(text_, pos_);
            std::u16string_view categoryName;
            if (pos_ < text_.size() && text_[pos_] == '(') {
                ++pos_;
                while (pos_ < text_.size() && !isNameChar(text_[pos_]))
                    ++pos_;
                categoryName = readName();
                pos_ = skipSpace(text_, pos_);
                if (pos_ >= text_.size() || text_[pos_] != ')')
                    break;
                ++pos_;
            }
            auto category = data_.addClass(utf16::toUtf8(className))->addCategory(utf16::toUtf8(categoryName));
            // The class and category are added before their members are read. After any error,
            // later classes are still added with no members, and run returns false.
            if (error_ == 0)
                readMembers(*category);
            if (pos_ >= text_.size())
                break;
        }
        return error_ == 0;
    }

private:
    ZovTranslatorData& data_;
    std::u16string_view text_;
    std::size_t pos_ = 0;
    int error_ = 0;

    // The first error code is kept. 2 means a malformed method or a stray '@' directive, 3 a
    // malformed marker call, and 4 text that ends too early.
    void setError(int code)
    {
        if (error_ == 0)
            error_ = code;
    }

    std::u16string_view readName()
    {
        const std::size_t start = pos_;
        while (pos_ < text_.size() && isNameChar(text_[pos_]))
            ++pos_;
        return text_.substr(start, pos_ - start);
    }

    void skipSpaceAndSemicolons()
    {
        while (pos_ < text_.size() && (isSpace(text_[pos_]) || text_[pos_] == ';'))
            ++pos_;
    }

    // Parenthesised and braced groups are skipped whole, so a '-' inside an instance-variable
    // block is not taken for a method. Any '@' other than "@end", such as "@synthesize", gives
    // error 2.
    void readMembers(ZovTranslatorClassCategory& category)
    {
        while (error_ == 0) {
            pos_ = skipSpace(text_, pos_);
            if (pos_ >= text_.size()) {
                setError(4); // no "@end"
                return;
            }
            const char16_t c = text_[pos_];
            if (c == '-' || c == '+') {
                readMethod(category);
            } else if (c == '@') {
                if (text_.size() - pos_ < 4 || text_.substr(pos_, 4) != u"@end") {
                    setError(2);
                    return;
                }
                pos_ += 4;
                return;
            } else if (c == '(' || c == '{') {
                const std::size_t end = endOfGroup(text_, pos_);
                pos_ = end == npos ? text_.size() : end;
            } else {
                ++pos_;
            }
        }
    }

    // The parameter part after a colon: "(type) name", then white space and semicolons.
    bool readParameter()
    {
        pos_ = skipSpace(text_, pos_);
        if (pos_ >= text_.size() || text_[pos_] != '(')
            return false;
        const std::size_t end = endOfGroup(text_, pos_);
        if (end == npos)
            return false;
        pos_ = end;
        while (pos_ < text_.size() && !isNameChar(text_[pos_]))
            ++pos_;
        readName();
        skipSpaceAndSemicolons();
        if (pos_ >= text_.size())
            return false;
        if (text_[pos_] == ',') { // variadic tail
            const std::size_t brace = text_.find(u'{', pos_);
            if (brace == npos)
                return false;
            pos_ = brace;
        }
        return true;
    }

    // For example, "- (void)showFileError:(NSError *)e operationType:(int)t {" gives
    // "showFileError:operationType:", and "- (id)init {" gives "init". An unlabeled part, as in "-
    // (void)set:(int)a :(int)b", gives "set::".
    void readMethod(ZovTranslatorClassCategory& category)
    {
        ++pos_; // '-' or '+'
        pos_ = skipSpace(text_, pos_);
        if (pos_ >= text_.size() || text_[pos_] != '(')
            return setError(2);
        const std::size_t returnEnd = endOfGroup(text_, pos_);
        if (returnEnd == npos)
            return setError(2);
        pos_ = returnEnd;

        std::u16string selector;
        int parts = 0;
        for (;;) {
            pos_ = skipSpace(text_, pos_);
            if (pos_ >= text_.size())
                return setError(2);
            if (text_[pos_] == '{' && parts > 0)
                break;
            if (text_[pos_] == ':') {
                if (parts == 0)
                    return setError(2);
                ++pos_;
                selector.push_back(u':');
                ++parts;
                if (!readParameter())
                    return setError(2);
                continue;
            }
            if (text_[pos_] == ';') {
                while (pos_ < text_.size() && !isNameChar(text_[pos_]) && text_[pos_] != '{' && text_[pos_] != ':'
                       && text_[pos_] != ',')
                    ++pos_;
            }
            if (pos_ >= text_.size() || !isNameChar(text_[pos_]))
                return setError(2);
            selector.append(readName());
            ++parts;
            skipSpaceAndSemicolons();
            if (pos_ >= text_.size())
                return setError(2);
            if (text_[pos_] == '{') {
                if (parts > 1)
                    return setError(2); // a second bare word
                break;
            }
            if (text_[pos_] != ':')
                return setError(2);
            ++pos_;
            selector.push_back(u':');
            if (!readParameter())
                return setError(2);
        }

        // The body runs from '{' through its matching '}', so only that method's own body is
        // searched for markers.
        const std::size_t bodyEnd = endOfGroup(text_, pos_);
        if (bodyEnd == npos)
            return setError(2);
        const std::u16string_view body = text_.substr(pos_, bodyEnd - pos_);
        pos_ = bodyEnd;

        // The method is added even when its body holds no markers, and also when a marker call in
        // it then fails with error 3.
        auto method = category.addMethod(utf16::toUtf8(selector));
        std::vector<FoundSource> found;
        if (!searchPlainMarkers(body, found))
            return setError(3);
        searchCommentedMarkers(body, found);
        for (const FoundSource& source : found) {
            std::optional<std::string> comment;
            if (source.comment)
                comment = utf16::toUtf8(*source.comment);
            method->addSource(ZovTranslatorSource::sourceWithString(utf16::toUtf8(source.text), std::nullopt,
                                                                    std::move(comment), std::nullopt));
        }
    }
};

} // namespace

std::string ZovTranslatorSourceBackend::description()
{
    return ZOV_TRANSLATE_CLASS("Objective-C source file", "description");
}

std::optional<ZovTranslatorError> ZovTranslatorSourceBackend::lastError()
{
    return lastErrorValue.get();
}

bool ZovTranslatorSourceBackend::load(Ref<ZovTranslatorData>& data, const std::string& path, const Value&)
{
    data = ZovTranslatorData::translatorData();
    const auto size = translator_files::fileSize(path);
    if (!size) {
        // The messages themselves go through the translator, under this class and the selector
        // "load:path:options:".
        setLastError(ZOV_TRANSLATE_CLASS("Cannot open source file", "load:path:options:"));
        return false;
    }
    // An empty file gets the same message as one larger than MaxSourceFileSize.
    if (*size == 0 || *size > translator_files::MaxSourceFileSize) {
        setLastError(ZOV_TRANSLATE_CLASS("File is too big", "load:path:options:"));
        return false;
    }
    auto bytes = translator_files::readFile(path, 1, translator_files::MaxSourceFileSize);
    auto text = bytes ? utf16::fromUtf8(*bytes) : std::nullopt;
    if (!text) {
        // 4 is the platform's number of the UTF-8 encoding.
        setLastError(format(ZOV_TRANSLATE_CLASS("Cannot load source file with encoding: %d", "load:path:options:"), 4));
        return false;
    }
    const std::u16string body = Preprocessor::preprocessor().createPreprocessedString(std::u16string_view(*text));
    // The result reflects only the parse, and a parse failure does not change lastError.
    return parsePreprocessedSourceString(*data, body);
}

bool ZovTranslatorSourceBackend::parsePreprocessedSourceString(ZovTranslatorData& data, std::u16string_view text)
{
    return SourceParser(data, text).run();
}

} // namespace vistel
