/*
 * Runs one update-check HTTP GET per request with libcurl on a worker thread. A fetch keeps the
 * body in memory; a download streams it into a hidden temporary file in the target folder and then
 * renames that file to a free name. fetch and download fill in a request and call start, which
 * registers it in the running set and starts the worker. run then follows redirects hop by hop,
 * re-checking each address with isFetchableURL, and curl's write callback hands only 2xx bodies to
 * receive. Progress and the result reach the main thread as queued messages. deliver and cancel
 * both retire the request, and whichever comes first wins. The partial file's path is shared by
 * the worker and cancel under partialLock_, so either side can remove the file.
 */
#include "Application/UpdateRequest.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <utility>

#include "Common/Tools/Threads/ThreadMessages.h"
#include "Platform/AtomicFileWriter.h"
#include "Platform/FilePaths.h"
#include "Platform/Log.h"

namespace vistel {

namespace {

// Process-wide timeouts. run copies them once when its worker begins, so setTimeouts only affects
// requests whose worker has not yet read them.
Guarded<UpdateRequest::Timeouts> currentTimeouts;
// Read on every hop by isFetchableURL, so turning it off also refuses later redirects of requests
// that are already running.
std::atomic<bool> loopbackAllowed {false};
// Copied into Transfer::cap once per run, so a change does not alter the limit of a download
// already in progress.
std::atomic<std::int64_t> downloadCap {UpdateRequest::DefaultMaxDownloadLength};

UpdateRequest::Timeouts timeouts()
{
    return currentTimeouts.get();
}

// The requests still running, so that quitting can stop them (main thread only).
std::set<UpdateRequest*>& runningRequests()
{
    // Holds raw pointers. Each one is erased by cancel or by deliver's main-thread message, and
    // the worker's own Ref keeps the object alive until then.
    static std::set<UpdateRequest*> requests;
    return requests;
}

// Each byte goes through unsigned char first, because std::tolower of a negative char value is
// undefined.
std::string lowercase(std::string_view text)
{
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return result;
}

// Spaces and tabs are stripped from the front; CR and LF are also stripped from the back, so a
// header line arriving with its "\r\n" ends up bare. For example, "  a b \r\n" becomes "a b".
std::string trimmed(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return std::string(text);
}

// Owns a CURLU handle and frees it on scope exit. The handle is null if allocation failed. part
// returns "" both when the part is absent and when the lookup fails, and it copies the value
// before releasing curl's string.
struct CurlUrl {
    CURLU* handle = curl_url();
    ~CurlUrl() { curl_url_cleanup(handle); }
    std::string part(CURLUPart which, unsigned flags = 0) const
    {
        char* value = nullptr;
        if (curl_url_get(handle, which, &value, flags) != CURLUE_OK || !value)
            return {};
        std::string result(value);
        curl_free(value);
        return result;
    }
};

// Errors from create_directories are ignored; success means the path is a directory afterwards, so
// a folder that already exists counts as success.
bool makeFolders(const std::string& folder)
{
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    return std::filesystem::is_directory(folder, error);
}

// Renames without ever replacing a file: RENAME_NOREPLACE, or link + unlink where the file
// system lacks it. False with errno EEXIST when the destination exists.
bool renameNoReplace(const std::string& from, const std::string& to)
{
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    // Only "flag or call not supported" falls back to link. EEXIST and any other error return at
    // once, with errno kept for the caller's naming loop.
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // link also fails with EEXIST when the destination exists, so the fallback keeps the
    // no-replace rule.
    if (::link(from.c_str(), to.c_str()) != 0)
        return false;
    ::unlink(from.c_str());
    return true;
}

} // namespace

// Per-run state handed to curl's header and write callbacks through their context pointer. It
// lives on run's stack. Only body, statusLine and contentDisposition are reset at each hop.
struct UpdateRequest::Transfer {
    UpdateRequest* request = nullptr;
    CURL* curl = nullptr;
    std::string body;
    bool tooLong = false;
    std::int64_t cap = 0; // download: the most bytes taken
    // Set when the partial file cannot be opened or written, so run can report a write failure
    // instead of curl's generic write error.
    bool writeFailed = false;
    // The last "HTTP/" line of the current hop. It becomes the error text when the final status is
    // 300 or more.
    std::string statusLine;
    // Cleared at every new status line, so a header from an interim response in the same hop does
    // not carry over.
    std::string contentDisposition;
    int fd = -1;
    // Bytes already written to the partial file. Each new piece is checked against cap before it
    // is written.
    std::int64_t received = 0;
    // The first 2xx body piece triggers the announced-length check, the opening of the partial
    // file and the first progress report, exactly once.
    bool responseSeen = false;

    long responseCode() const
    {
        // Stays 0 when curl has no status yet or the query fails. The write callback then treats
        // the data as a non-2xx body and discards it.
        long code = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
        return code;
    }
};

UpdateRequest::~UpdateRequest() = default;

UpdateRequest::Timeouts UpdateRequest::setTimeouts(Timeouts timeouts)
{
    return currentTimeouts.exchange(timeouts);
}

bool UpdateRequest::isFetchableURL(const std::string& url)
{
    CurlUrl parsed;
    if (!parsed.handle || curl_url_set(parsed.handle, CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
        return false;
    if (!parsed.part(CURLUPART_USER).empty())
        return false;
    const std::string scheme = lowercase(parsed.part(CURLUPART_SCHEME));
    if (scheme == "https")
        return !parsed.part(CURLUPART_HOST).empty();
    return scheme == "http" && parsed.part(CURLUPART_HOST) == "127.0.0.1" && loopbackAllowed.load();
}

bool UpdateRequest::setLoopbackAllowed(bool allowed) { return loopbackAllowed.exchange(allowed); }

std::int64_t UpdateRequest::setMaxDownloadLength(std::int64_t bytes) { return downloadCap.exchange(bytes); }

std::int64_t UpdateRequest::maxDownloadLength() { return downloadCap.load(); }

// Trace of "../../.hid\tden ": the text after the last slash is ".hid\tden "; the tab (below 0x20)
// is dropped; trimming removes the trailing space; the leading dot is removed; the result is
// "hidden". Only '/' counts as a separator.
std::string UpdateRequest::safeFileName(std::string_view suggested)
{
    if (const std::size_t slash = suggested.find_last_of('/'); slash != std::string_view::npos)
        suggested.remove_prefix(slash + 1);
    std::string name;
    for (char c : suggested)
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f)
            name += c;
    name = trimmed(name);
    const std::size_t firstNonDot = name.find_first_not_of('.');
    name = firstNonDot == std::string::npos ? std::string() : name.substr(firstNonDot);
    if (name.empty() || name.size() > 255)
        return "download";
    return name;
}

// Scans the ';'-separated parameters and returns the first whose name is "filename", in any letter
// case; "filename*" does not match. For example, `attachment; FileName="a \"b\".zip"` gives `a
// "b".zip`. An unquoted value is returned as trimmed.
std::string UpdateRequest::contentDispositionName(std::string_view value)
{
    std::size_t at = 0;
    while (at < value.size()) {
        std::size_t end = value.find(';', at);
        if (end == std::string_view::npos)
            end = value.size();
        const std::string parameter = trimmed(value.substr(at, end - at));
        // May step past the end after the last parameter, which ends the loop.
        at = end + 1;
        const std::size_t equals = parameter.find('=');
        if (equals == std::string::npos || lowercase(trimmed(parameter.substr(0, equals))) != "filename")
            continue;
        std::string name = trimmed(parameter.substr(equals + 1));
        // The size check leaves a lone `"` as it is.
        if (name.size() >= 2 && name.front() == '"') {
            // A quoted string: up to the closing quote, backslash escapes taken literally.
            std::string unquoted;
            for (std::size_t i = 1; i < name.size() && name[i] != '"'; ++i) {
                if (name[i] == '\\' && i + 1 < name.size())
                    ++i;
                unquoted += name[i];
            }
            name = unquoted;
        }
        return name;
    }
    return {};
}

// The worker is started before the Ref is returned. The completion comes later, through a
// main-thread message, and never from inside fetch.
Ref<UpdateRequest> UpdateRequest::fetch(const std::string& url, Completion completion)
{
    Ref<UpdateRequest> request = Ref<UpdateRequest>::adopt(new UpdateRequest);
    request->url_ = url;
    request->completion_ = std::move(completion);
    request->start();
    return request;
}

Ref<UpdateRequest> UpdateRequest::download(const std::string& url, const std::string& folder, Progress progress,
                                           Completion completion)
{
    Ref<UpdateRequest> request = Ref<UpdateRequest>::adopt(new UpdateRequest);
    request->url_ = url;
    request->folder_ = folder;
    request->download_ = true;
    request->progress_ = std::move(progress);
    request->completion_ = std::move(completion);
    request->start();
    return request;
}

void UpdateRequest::start()
{
    // The worker's lambda holds this Ref, so the request stays alive until run returns even if the
    // caller drops its own Ref.
    Ref<UpdateRequest> self(this);
    worker_ = NSThreadExt::create([self] { self->run(); });
    worker_->setName(download_ ? "update download" : "update check");
    // Registered before the worker starts, so cancelAll can already reach a request whose worker
    // has not yet begun.
    runningRequests().insert(this);
    worker_->start();
}

bool UpdateRequest::isRunning() const
{
    return !finished_ && !cancelled_;
}

// Main thread only. Once the callbacks are cleared and cancelled_ is set, any message the worker
// already queued finds isRunning false and does nothing. A second call returns at once.
void UpdateRequest::cancel()
{
    if (!isRunning())
        return;
    cancelled_ = true;
    runningRequests().erase(this);
    // Only flags the worker. curl's progress callback sees the flag and aborts, and run then
    // returns without delivering.
    if (worker_)
        worker_->cancel();
    worker_ = nullptr;
    removePartial();
    progress_ = {};
    completion_ = {};
}

void UpdateRequest::cancelAll()
{
    // A copy, because each cancel erases its entry from the set being walked. The temporary Ref
    // keeps each request alive while cancel drops its worker and callbacks.
    const std::set<UpdateRequest*> running = runningRequests();
    for (UpdateRequest* request : running)
        Ref<UpdateRequest>(request)->cancel();
}

// Reached from the worker through closePartial and from the main thread through cancel, hence the
// lock. Clearing the path makes a second call a no-op.
void UpdateRequest::removePartial()
{
    Locker guard(partialLock_);
    if (!partialPath_.empty())
        ::unlink(partialPath_.c_str());
    partialPath_.clear();
}

void UpdateRequest::deliver(Result result)
{
    // Runs on the worker. The message holds a Ref so the request outlives the queue. A result
    // arriving after cancel is dropped by the isRunning check.
    Ref<UpdateRequest> self(this);
    ThreadMessages::performSelectorOnMainThread(
        [self, result = std::move(result)] {
            if (!self->isRunning())
                return;
            self->finished_ = true;
            runningRequests().erase(self.get());
            self->worker_ = nullptr;
            // Moved out before the call, so the request holds no callback afterwards even if the
            // completion re-enters it.
            Completion completion = std::move(self->completion_);
            self->progress_ = {};
            if (completion)
                completion(result);
        },
        false);
}

void UpdateRequest::run()
{
    static std::once_flag curlInitialised;
    // curl's global setup happens once per process, on whichever worker runs first.
    std::call_once(curlInitialised, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

    NSThreadExt* worker = NSThreadExt::currentThreadExt();
    Ref<UpdateRequest> self(this);
    const Timeouts limits = timeouts();
    Result result;
    std::string url = url_;
    Transfer transfer;
    transfer.request = this;
    // The cap is fixed for the whole run, as are limits above.
    transfer.cap = maxDownloadLength();

    // Closes the partial file and deletes it. After a successful rename partialPath_ is already
    // empty, so only the descriptor is closed.
    auto closePartial = [&] {
        if (transfer.fd >= 0)
            ::close(transfer.fd);
        transfer.fd = -1;
        removePartial();
    };

    // Hop 0 is the original URL. A redirect is followed only while hop ≤ 10, so at most 10
    // redirects and 11 requests. The address check comes first, so a refused redirect reports the
    // address rather than the count.
    for (int hop = 0;; ++hop) {
        if (!isFetchableURL(url)) {
            result = {1, "Refused address: " + url, {}, {}};
            break;
        }
        if (hop > 10) {
            result = {1, "Too many redirects", {}, {}};
            break;
        }
        // A fresh easy handle per hop, with connection reuse forbidden, so no state from a
        // previous address carries over.
        CURL* curl = curl_easy_init();
        if (!curl) {
            result = {1, "Cannot start a request", {}, {}};
            break;
        }
        transfer.curl = curl;
        transfer.body.clear();
        transfer.statusLine.clear();
        transfer.contentDisposition.clear();
        char errorBuffer[CURL_ERROR_SIZE] = {};
        curl_slist* headers = nullptr;
        headers = curl_slist_append(headers, "Cache-Control: no-cache");
        headers = curl_slist_append(headers, "Pragma: no-cache");

        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        // Stops curl from using signals for its timeouts, which are unusable on a worker thread.
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
        // Redirects stay off inside curl, so every target passes through isFetchableURL at the top
        // of the loop.
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
        // Seconds become milliseconds: 10 becomes 10000, and 0.25 becomes 250.
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect * 1000));
        if (download_) {
            curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
            // lowSpeedTime is truncated to whole seconds with a minimum of 1, so 0.5 becomes 1. A
            // download has no overall time limit.
            curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, std::max(1L, static_cast<long>(limits.lowSpeedTime)));
        } else {
            curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.answer * 1000));
        }
        curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
        // Called once per header line, including each status line within a hop. Returning the full
        // length lets the transfer go on.
        curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, +[](char* data, size_t size, size_t count, void* context) -> size_t {
            auto* transfer = static_cast<Transfer*>(context);
            const std::string_view line(data, size * count);
            if (line.compare(0, 5, "HTTP/") == 0) {
                transfer->statusLine = trimmed(line);
                transfer->contentDisposition.clear();
            } else if (const std::size_t colon = line.find(':');
                       colon != std::string_view::npos && lowercase(line.substr(0, colon)) == "content-disposition") {
                transfer->contentDisposition = trimmed(line.substr(colon + 1));
            }
            return size * count;
        });
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
        // Returning 0 makes curl abort with a write error. run then tells tooLong from writeFailed
        // using the flags that receive set.
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t count, void* context) -> size_t {
            auto* transfer = static_cast<Transfer*>(context);
            const size_t length = size * count;
            const long code = transfer->responseCode();
            if (code >= 300 || code < 200)
                return length; // a redirect's or an error's body is not the answer
            return transfer->request->receive(*transfer, data, length) ? length : 0;
        });
        // Progress is enabled only to poll cancellation. A nonzero return aborts the transfer
        // within one callback interval.
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, worker);
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION,
                         +[](void* context, curl_off_t, curl_off_t, curl_off_t, curl_off_t) -> int {
                             return static_cast<NSThreadExt*>(context)->isCancelled() ? 1 : 0;
                         });

        const CURLcode code = curl_easy_perform(curl);
        const long status = transfer.responseCode();
        char* redirect = nullptr;
        // curl fills this in even with following off. The target is already resolved against the
        // current URL.
        curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &redirect);
        const std::string next = redirect ? redirect : "";
        std::string effective;
        if (char* last = nullptr; curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &last) == CURLE_OK && last)
            effective = last;
        // next and effective were copied first, because both strings belong to the handle freed
        // here.
        curl_slist_free_all(headers);
        curl_easy_cleanup(curl);
        transfer.curl = nullptr;

        // A cancelled run never delivers: cancel has already cleared the callbacks and the running
        // entry. Only the descriptor and any leftover file are dealt with.
        if (worker->isCancelled()) {
            closePartial();
            return;
        }
        // A 3xx without a Location header falls through to the status error below.
        if (code == CURLE_OK && status >= 300 && status < 400 && !next.empty()) {
            url = next;
            continue;
        }
        // The flags are checked first, because both of the aborts they mark surface from curl as a
        // plain write error.
        if (code != CURLE_OK) {
            if (transfer.tooLong)
                result = {1, download_ ? "The download is too large" : "The answer is too long", {}, {}};
            else if (transfer.writeFailed)
                result = {1, "Cannot write the downloaded file", {}, {}};
            else if (code == CURLE_COULDNT_RESOLVE_HOST || code == CURLE_COULDNT_RESOLVE_PROXY ||
                     code == CURLE_COULDNT_CONNECT || code == CURLE_OPERATION_TIMEDOUT)
                result = {NotConnectedError, errorBuffer[0] ? errorBuffer : curl_easy_strerror(code), {}, {}};
            else
                result = {1, errorBuffer[0] ? errorBuffer : curl_easy_strerror(code), {}, {}};
            break;
        }
        // For example, the error text is "HTTP/1.1 404 Not Found", or "HTTP 404" when no status
        // line was kept.
        if (status >= 300) {
            result = {1, transfer.statusLine.empty() ? "HTTP " + std::to_string(status) : transfer.statusLine, {}, {}};
            break;
        }
        if (!download_) {
            result.answer = std::move(transfer.body);
            break;
        }
        // The whole body is in the partial file (an empty body makes it now).
        if (transfer.fd < 0 && !openPartial(transfer)) {
            result = {1, "Cannot write the downloaded file", {}, {}};
            break;
        }
        // The header's name comes first. Otherwise the last path component of the final URL is
        // used, URL-decoded, so ".../App%20Setup.zip" gives "App Setup.zip".
        std::string suggested = contentDispositionName(transfer.contentDisposition);
        if (suggested.empty()) {
            CurlUrl parsed;
            if (curl_url_set(parsed.handle, CURLUPART_URL, effective.empty() ? url.c_str() : effective.c_str(), 0) ==
                CURLUE_OK)
                suggested = lastPathComponent(parsed.part(CURLUPART_PATH, CURLU_URLDECODE));
        }
        const std::string name = safeFileName(suggested);
        // EINVAL means the file does not support syncing, and it is treated as synced.
        const bool synced = ::fdatasync(transfer.fd) == 0 || errno == EINVAL;
        ::close(transfer.fd);
        transfer.fd = -1;
        if (!synced) {
            removePartial();
            result = {1, "Cannot write the downloaded file", {}, {}};
            break;
        }
        // The lock is held through the rename. If cancel came first, the path is empty and the run
        // ends silently; if cancel comes later, it waits and then finds nothing to remove.
        Locker guard(partialLock_);
        if (worker->isCancelled() || partialPath_.empty())
            return;
        // For "App.zip" the candidates are "App.zip", "App (2).zip", and so on up to "App
        // (9999).zip". Any error other than EEXIST stops the loop.
        const std::string dot = pathExtension(name).empty() ? "" : "." + pathExtension(name);
        const std::string stem = name.substr(0, name.size() - dot.size());
        for (int attempt = 1; attempt < 10000; ++attempt) {
            const std::string candidate =
                joinPath(folder_, attempt == 1 ? name : stem + " (" + std::to_string(attempt) + ")" + dot);
            if (renameNoReplace(partialPath_, candidate)) {
                result.path = candidate;
                break;
            }
            if (errno != EEXIST)
                break;
        }
        if (result.path.empty()) {
            ::unlink(partialPath_.c_str());
            result = {1, std::string("Cannot name the downloaded file: ") + std::strerror(errno), {}, {}};
        }
        // Cleared so that the final closePartial does not delete the renamed file.
        partialPath_.clear();
        break;
    }
    closePartial();
    deliver(std::move(result));
}

// The cancel check under the lock means that, after cancel's removePartial, no new file is
// created. A later cancel finds the path recorded here and removes the file.
bool UpdateRequest::openPartial(Transfer& transfer)
{
    Locker guard(partialLock_);
    if (NSThreadExt::currentThreadExt()->isCancelled() || !makeFolders(folder_))
        return false;
    // mkostemp replaces the trailing XXXXXX in place. The leading dot keeps the file hidden in the
    // target folder.
    std::string path = joinPath(folder_, ".vistel-download-XXXXXX");
    const int fd = ::mkostemp(path.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    // mkostemp makes the file 0600: it takes the mode any new file of the user's gets.
    ::fchmod(fd, 0666 & ~processUmask());
    transfer.fd = fd;
    partialPath_ = path;
    return true;
}

// Runs on the worker inside curl's write callback. Returning false aborts the transfer.
bool UpdateRequest::receive(Transfer& transfer, const char* data, std::size_t length)
{
    if (!download_) {
        // Nothing is kept partially: with a 65536-byte limit, a piece that would carry the body
        // past it fails the whole fetch.
        if (transfer.body.size() + length > MaxAnswerLength) {
            transfer.tooLong = true;
            return false;
        }
        transfer.body.append(data, length);
        return true;
    }
    // The posted lambdas capture this Ref, keeping the request alive until the main thread has run
    // them.
    Ref<UpdateRequest> self(this);
    // For example, with a cap of 100, 90 bytes received and a 20-byte piece, the piece is refused
    // before anything is written.
    if (transfer.received + static_cast<std::int64_t>(length) > transfer.cap) {
        transfer.tooLong = true;
        return false;
    }
    if (!transfer.responseSeen) {
        transfer.responseSeen = true;
        curl_off_t expected = -1;
        // Stays -1 without a Content-Length, and -1 never exceeds the cap.
        curl_easy_getinfo(transfer.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &expected);
        if (expected > transfer.cap) {
            transfer.tooLong = true;
            return false;
        }
        if (transfer.fd < 0 && !openPartial(transfer)) {
            transfer.writeFailed = true;
            return false;
        }
        // Queued before any per-piece report, so expected_ is set on the main thread before the
        // later messages read it.
        ThreadMessages::performSelectorOnMainThread(
            [self, expected] {
                self->expected_ = expected;
                if (self->isRunning() && self->progress_)
                    self->progress_(expected, 0);
            },
            false);
    }
    // Short writes continue from where they stopped; EINTR is retried; a return of 0 or any other
    // error fails the download.
    for (std::size_t written = 0; written < length;) {
        const ssize_t n = ::write(transfer.fd, data + written, length - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            transfer.writeFailed = true;
            return false;
        }
        written += static_cast<std::size_t>(n);
    }
    transfer.received += static_cast<std::int64_t>(length);
    // Reports the running total after each piece. The messages run in the order they were queued,
    // after the first one.
    ThreadMessages::performSelectorOnMainThread(
        [self, received = transfer.received] {
            if (self->isRunning() && self->progress_)
                self->progress_(self->expected_, received);
        },
        false);
    return true;
}

} // namespace vistel
