/*
 * Pasteboard reads and writes named types over one of two stores: a drag's own QMimeData, written
 * and read directly, or the desktop clipboard. Clipboard reads go through PassClipboard, a
 * QMimeData that keeps Qt's formats and each fetched format's bytes until a queued call or the
 * clipboard's changed signal forgets them. Clipboard writes collect in published_, and each write
 * hands the clipboard a fresh QMimeData built from all of it. File names are written as a private
 * XML property list plus, for local paths, a URI list and a file manager's copied-files list;
 * reading tries them in that order.
 */
#include "Platform/Gui/Pasteboard.h"

#include <map>
#include <optional>

#include <QByteArray>
#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include "Platform/ExactPropertyList.h"
#include "Platform/FilePaths.h"

namespace vistel {

namespace {

constexpr const char* UriListMimeType = "text/uri-list";
constexpr const char* PlainTextMimeType = "text/plain";
constexpr const char* PlainTextUtf8MimeType = "text/plain;charset=utf-8";

// The lines of a URI list, comments and empty lines left out.
std::vector<std::string> uriListLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    // The "<=" also takes the piece after the last newline; for "a\r\nb" the lines are "a" and
    // "b", while empty text or a final newline yields only an empty piece, which is skipped.
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        // Lines of a URI list end in CRLF; the CR is dropped so it never ends up in a URL.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty() && line[0] != '#')
            lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

// Declared ahead so the queued call in source() can reach the single instance.
class PassClipboard;
PassClipboard& passClipboard();

// The clipboard as this pass of the event loop sees it. Under X every question to Qt's clipboard
// data (its formats, whether it has one) asks the server who owns the clipboard first, a round
// trip: the answers are kept here until the pass ends or the clipboard changes, and a format's
// bytes once fetched from the owner. Main thread only.
class PassClipboard : public QMimeData {
public:
    // Qt's data for the clipboard, asked once per pass; null when there is none.
    const QMimeData* source() const
    {
        if (!sourceKnown_) {
            QClipboard* clipboard = QGuiApplication::clipboard();
            source_ = clipboard ? clipboard->mimeData() : nullptr;
            // Asked with it: what it offers (every validation reads that).
            formats_ = source_ ? source_->formats() : QStringList();
            sourceKnown_ = true;
            // The queued call runs once control is back in the event loop, which ends this pass's
            // answers; one call is queued each time the cache is refilled.
            if (clipboard)
                QMetaObject::invokeMethod(clipboard, [] { passClipboard().forget(); }, Qt::QueuedConnection);
        }
        return source_;
    }
    // The next source() then asks Qt again, for both the data and its formats.
    void forget()
    {
        sourceKnown_ = false;
        source_ = nullptr;
        formats_.reset();
        bytes_.clear();
    }

    QStringList formats() const override
    {
        source();
        return formats_.value_or(QStringList());
    }
    // Answered from the kept format list, so repeated validations cost no round trip.
    bool hasFormat(const QString& type) const override { return formats().contains(type); }

protected:
    QVariant retrieveData(const QString& type, QMetaType) const override
    {
        // Absent formats are kept too, as a null array, so asking again for a missing format also
        // stays local; a null array answers an empty QVariant.
        auto found = bytes_.find(type);
        if (found == bytes_.end()) {
            const QMimeData* data = hasFormat(type) ? source() : nullptr;
            found = bytes_.emplace(type, data ? data->data(type) : QByteArray()).first;
        }
        return found->second.isNull() ? QVariant() : QVariant(found->second);
    }

private:
    // Mutable because the const QMimeData interface (formats, hasFormat, retrieveData) is what
    // fills the cache.
    mutable const QMimeData* source_ = nullptr;
    mutable bool sourceKnown_ = false;
    mutable std::optional<QStringList> formats_;
    mutable std::map<QString, QByteArray> bytes_;
};

PassClipboard& passClipboard()
{
    static PassClipboard* const clipboard = new PassClipboard; // kept for the whole run
    return *clipboard;
}

// Both conversions pass the length, so bytes after an embedded NUL are kept.
std::string toStd(const QByteArray& bytes) { return std::string(bytes.constData(), std::size_t(bytes.size())); }
QByteArray toQt(const std::string& bytes) { return QByteArray(bytes.data(), qsizetype(bytes.size())); }

} // namespace

Ref<Pasteboard> Pasteboard::generalPasteboard()
{
    static Ref<Pasteboard> general = Ref<Pasteboard>::adopt(new Pasteboard(nullptr));
    return general;
}

Ref<Pasteboard> Pasteboard::pasteboardWithMimeData(QMimeData* data)
{
    return Ref<Pasteboard>::adopt(new Pasteboard(data));
}

const QMimeData* Pasteboard::clipboardData()
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard)
        return nullptr;
    // Our own copy replaces (and deletes) Qt's data; another owner's is told by the server.
    static const QMetaObject::Connection changes
        = QObject::connect(clipboard, &QClipboard::changed, clipboard, [] { passClipboard().forget(); });
    PassClipboard& pass = passClipboard();
    // Callers get the cache object itself, read like Qt's data, and only when Qt currently offers
    // clipboard data.
    return pass.source() ? &pass : nullptr;
}

Ref<Pasteboard> Pasteboard::dragPasteboard()
{
    static QMimeData* const data = new QMimeData; // kept for the whole run
    static const Ref<Pasteboard> drag = pasteboardWithMimeData(data);
    return drag;
}

// A prefix test: rfind from position 0 only matches at the start, so "ICA:/cam/1" is a camera path
// and "/x/ICA:/y" is not.
bool Pasteboard::isCameraPath(const std::string& path) { return path.rfind("ICA:/", 0) == 0; }

// --- storage ----------------------------------------------------------------------------------------

std::optional<std::string> Pasteboard::read(const std::string& mimeType) const
{
    const QMimeData* data = drag_ ? drag_ : clipboardData();
    if (!data || !data->hasFormat(QString::fromStdString(mimeType)))
        return std::nullopt;
    // On the clipboard this goes through PassClipboard::retrieveData, so the owner is asked for a
    // format's bytes at most once per pass.
    return toStd(data->data(QString::fromStdString(mimeType)));
}

void Pasteboard::store(const std::string& mimeType, const std::string& bytes)
{
    if (drag_) {
        drag_->setData(QString::fromStdString(mimeType), toQt(bytes));
        return;
    }
    // The clipboard gets the whole contents again, not just this type, since each setMimeData
    // replaces everything it held.
    published_[mimeType] = bytes;
    if (QClipboard* clipboard = QGuiApplication::clipboard())
        clipboard->setMimeData(mimeData()); // the clipboard takes the copy
}

QMimeData* Pasteboard::mimeData() const
{
    if (drag_)
        return drag_;
    // A new object each call: the clipboard takes it over, and a drag from the general pasteboard
    // gets its own copy.
    auto* data = new QMimeData;
    for (const auto& [type, bytes] : published_)
        data->setData(QString::fromStdString(type), toQt(bytes));
    return data;
}

// The type list is not used; only the old contents are dropped. On the general pasteboard the
// clipboard keeps its old data until the next store.
int Pasteboard::declareTypes(const std::vector<std::string>&)
{
    if (drag_)
        drag_->clear();
    else
        published_.clear();
    // The count starts at 0, so the first declareTypes answers 1.
    return ++changeCount_;
}

std::vector<std::string> Pasteboard::types() const
{
    std::vector<std::string> out;
    const QMimeData* data = drag_ ? drag_ : clipboardData();
    if (!data)
        return out;
    const QStringList formats = data->formats();
    // The availableType check also reports file names when only a URI list or copied-files list
    // decodes to at least one local path.
    if (formats.contains(FilenamesMimeType) || availableType(NSFilenamesPboardType))
        out.push_back(NSFilenamesPboardType);
    if (formats.contains(UriListMimeType))
        out.push_back(NSURLPboardType);
    if (formats.contains(PlainTextMimeType) || formats.contains(PlainTextUtf8MimeType))
        out.push_back(NSStringPboardType);
    // Every other format is offered under its MIME name; the formats mapped above, and the
    // copied-files list, are left out so they are not listed twice.
    for (const QString& format : formats) {
        const std::string name = format.toStdString();
        if (name != UriListMimeType && name != PlainTextMimeType && name != PlainTextUtf8MimeType &&
            name != FilenamesMimeType && name != GnomeCopiedFilesMimeType)
            out.push_back(name);
    }
    return out;
}

bool Pasteboard::availableType(const std::string& type) const
{
    if (type == NSFilenamesPboardType) {
        std::optional<Value> names = propertyListForType(type);
        // An array that decodes to no paths counts as absent.
        return names && names->size() > 0;
    }
    if (type == NSURLPboardType)
        return read(UriListMimeType).has_value();
    if (type == NSStringPboardType)
        return read(PlainTextMimeType) || read(PlainTextUtf8MimeType);
    return read(type).has_value();
}

// --- typed access ------------------------------------------------------------------------------------

bool Pasteboard::setPropertyList(const Value& list, const std::string& type)
{
    if (type != NSFilenamesPboardType) {
        if (list.isString())
            return setString(list.asString(), type);
        if (list.isData())
            return setData(std::string(reinterpret_cast<const char*>(list.asData().data()), list.asData().size()), type);
        // Any other value goes as an XML property list; a value that cannot be written that way
        // fails the call.
        std::optional<std::string> xml = exactXmlPropertyList(list);
        return xml && setData(*xml, type);
    }
    if (!list.isArray())
        return false;
    std::string uriList;
    std::string copied = "copy";
    Value paths = Value::array();
    for (const Value& entry : list.asArray()) {
        // Non-strings and empty strings are dropped, which also keeps path[0] below in range.
        if (!entry.isString() || entry.asString().empty())
            continue;
        const std::string& path = entry.asString();
        paths.append(path);
        // Camera paths and relative paths stay only in the private array; for ["/a", "ICA:/c"] the
        // URI list and copied-files list carry one URL, the array both paths.
        if (isCameraPath(path) || path[0] != '/')
            continue;
        const std::string url = fileURLForPath(path);
        uriList += url + "\r\n";
        copied += "\n" + url;
    }
    std::optional<std::string> xml = exactXmlPropertyList(paths);
    if (!xml)
        return false;
    // File names replace the whole general-pasteboard contents, including types set after
    // declareTypes; a drag pasteboard keeps its other types.
    if (!drag_)
        published_.clear();
    // Stored together: the general pasteboard publishes once with every type.
    if (drag_) {
        store(FilenamesMimeType, *xml);
        if (!uriList.empty()) {
            store(UriListMimeType, uriList);
            store(GnomeCopiedFilesMimeType, copied);
        }
        return true;
    }
    // Written straight into published_ and published once below, instead of three store() calls
    // each republishing.
    published_[FilenamesMimeType] = *xml;
    if (!uriList.empty()) {
        published_[UriListMimeType] = uriList;
        published_[GnomeCopiedFilesMimeType] = copied;
    }
    if (QClipboard* clipboard = QGuiApplication::clipboard())
        clipboard->setMimeData(mimeData());
    return true;
}

bool Pasteboard::setString(const std::string& text, const std::string& type)
{
    if (type == NSStringPboardType) {
        store(PlainTextMimeType, text);
        return true;
    }
    if (type == NSURLPboardType) {
        // A single URL is stored as a one-line URI list, with the CRLF line ending.
        store(UriListMimeType, text + "\r\n");
        return true;
    }
    // A single path becomes a one-element array, with the same three formats as setPropertyList.
    if (type == NSFilenamesPboardType)
        return setPropertyList(Value::array({text}), type);
    store(type, text);
    return true;
}

bool Pasteboard::setData(const std::string& bytes, const std::string& type)
{
    // Raw bytes for the three named types go through setString so they get the same MIME mapping.
    if (type == NSStringPboardType || type == NSURLPboardType || type == NSFilenamesPboardType)
        return setString(bytes, type);
    store(type, bytes);
    return true;
}

std::optional<Value> Pasteboard::propertyListForType(const std::string& type) const
{
    if (type == NSFilenamesPboardType) {
        if (std::optional<std::string> xml = read(FilenamesMimeType))
            if (std::optional<Value> list = Value::fromXmlPropertyList(*xml); list && list->isArray())
                return list;
        // A URI list, else a file manager's copied files ("copy" or "cut", then one URL a line).
        std::vector<std::string> urls;
        if (std::optional<std::string> uris = read(UriListMimeType)) {
            // When a URI list is present it is used even if it yields no paths; the copied-files
            // list is not tried then.
            urls = uriListLines(*uris);
        } else if (std::optional<std::string> copied = read(GnomeCopiedFilesMimeType)) {
            urls = uriListLines(*copied);
            if (urls.empty() || (urls.front() != "copy" && urls.front() != "cut"))
                return std::nullopt;
            urls.erase(urls.begin());
        } else {
            return std::nullopt;
        }
        // A URL's "." and ".." segments are resolved as URLs are: "file:///a/b/../c" is /a/c.
        Value paths = Value::array();
        // URLs that pathForFileURL turns into no path (other schemes) are skipped, so the array
        // may be empty.
        for (const std::string& url : urls)
            if (std::optional<std::string> path = pathForFileURL(url))
                paths.append(normalizedPath(*path));
        return paths;
    }
    if (std::optional<std::string> bytes = dataForType(type)) {
        if (std::optional<Value> list = Value::fromXmlPropertyList(*bytes))
            return list;
        // Bytes that are not an XML property list come back as a string value of the raw bytes.
        return Value(*bytes);
    }
    return std::nullopt;
}

std::optional<std::string> Pasteboard::stringForType(const std::string& type) const
{
    if (type == NSStringPboardType) {
        // The charset-tagged text is preferred over plain text/plain.
        if (auto text = read(PlainTextUtf8MimeType))
            return text;
        return read(PlainTextMimeType);
    }
    if (type == NSURLPboardType) {
        std::optional<std::string> uris = read(UriListMimeType);
        if (!uris)
            return std::nullopt;
        std::vector<std::string> lines = uriListLines(*uris);
        if (lines.empty())
            return std::nullopt;
        // Only the first URL; later lines and comment lines are ignored.
        return lines.front();
    }
    return dataForType(type);
}

std::optional<std::string> Pasteboard::dataForType(const std::string& type) const
{
    // The two string types go to stringForType; every other type reads raw bytes. Because
    // stringForType sends only other types here, the two never loop.
    if (type == NSStringPboardType || type == NSURLPboardType)
        return stringForType(type);
    return read(type);
}

} // namespace vistel
