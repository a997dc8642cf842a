#pragma once
// BatchFileOperation: copy (type 0), move to the Trash (1), move (4) and rename (6) of a list
// of paths, one path after another, each through one engine operation.
//
// A worker measures every path first (stage 1); then, on the main thread, each path gets the
// locked-item question (Trash, move and rename of volume paths) and the name-taken question
// (copy, move, rename), and its engine operation is started and scheduled on the main loop in
// the default mode. The engine's callbacks become whole-operation records. An existing item is
// replaced only after the user chose "Replace"; a name taken after the question fails the item
// (-48) instead of being replaced unasked. Items are told apart by (st_dev, st_ino), never by
// their spelling: an item moved into its own folder is left where it is (counted done), a
// rename that only changes the case of the name is no clash, a dangling link takes its name.
// A start the engine refuses (a camera item trashed or renamed: -1426) is reported and
// skipped; a failure of the engine stops the batch after one alert, with an item the user had
// unlocked locked again. A copy or move holds its destination folder from its start (when the
// user chose it, before any question) and hands it to the engine, which writes through it only;
// once the folder's path names another folder (its volume unmounted, even lazily) the batch
// stops before the next item, after a question's answer and when the engine met it, with an
// alert naming the volume (-35): nothing more is written, and a moved item keeps its source. A
// name the destination's file system refuses (":" or "?" on FAT and exFAT, which some drivers
// report as a missing file) is told as such, naming the file and the volume, with Skip (the
// batch goes on with the next item) or Stop.
//
// Thread rules: the main thread; the measuring worker touches only its own job.

#include <memory>
#include <optional>

#include "Operations/FileOperation.h"
#include "Platform/DestinationDevice.h"

namespace vistel {

class BatchFileOperation : public FileOperation {
public:
    static Ref<BatchFileOperation> create(Paths paths, Value options, int operationType);

    void setDestinationFolder(std::string folder) { toPath_ = std::move(folder); }
    void setNames(std::vector<std::string> names) { toNames_ = std::move(names); }
    void setFlags(std::uint32_t flags) { flags_ = flags; }
    void setInterval(double seconds) { interval_ = seconds; }

    int filesCount() const override { return int(pathesList_.size()); }

    // Starts measuring (factories call it through launch()).
    void preflight() override;

private:
    BatchFileOperation(Paths paths, Value options, int operationType);

    struct Measure;

    void preflightComplete(const std::shared_ptr<Measure>& measure);
    void startNext() override;
    void skipNext() override;
    bool cancelRunningItem() override;
    void advance(std::uint64_t bytes);
    // The destination path to use, or nullopt when the item is not processed now (a skip or
    // stop is scheduled, or it was counted done). `overwrite` tells whether the user chose
    // to replace what is there.
    std::optional<std::string> checkDuplicate(const std::string& source, const std::string& name, bool& overwrite);
    // Whether the destination is no longer the folder held since the start (its volume left, the
    // folder put aside); then the alert names the volume and the batch stops.
    bool refuseGoneDestination(const std::string& source, const std::string& item);
    // Whether the item `source` (to be named `name`) may be reached: no link off its volume on
    // the way to its folder or to the destination (else the alert, and the batch ends), and
    // unlocked where it is locked and the user agrees.
    bool mayReachItem(const std::string& source, const std::optional<std::string>& name);
    // The destination of `source` (destinationItem_), after the question about a name already
    // taken: `name` becomes its name and `flags` say whether it replaces what is there; false
    // when the item is not to be written (skipped, stopped, or its volume gone meanwhile).
    bool chooseDestination(const std::string& source, std::optional<std::string>& name, std::uint32_t& flags);
    // Hands `source` to the file-operation engine, its reports coming to status(); an item the
    // engine refuses at once is reported and skipped.
    void startEngine(const std::string& source, const std::optional<std::string>& name, std::uint32_t flags);
    void status(const char* item, std::uint32_t stage, StatusCode error, const Value& dictionary);
    // The engine's failure `error` of the current item (at `itemPath`): a name the volume
    // refused is skipped or stops the batch as the user answers, a destination gone or any other
    // failure ends the batch (after its alert, none for the user's cancel).
    void itemFailed(StatusCode error, const std::string& itemPath);
    // Posts the batch's progress record for the engine's `dictionary` at `stage` of the current
    // item (at `itemPath`, of `size` bytes).
    void postProgress(std::uint32_t stage, const std::string& itemPath, const Value& dictionary, std::uint64_t size);
    // The name of the failed item when the destination's file system refused it, else nullopt.
    std::optional<std::string> nameRefusedByVolume(StatusCode error, const std::string& item) const;
    // Asks whether to skip the item whose name the volume refused; true to skip.
    bool askSkipRefusedName(const std::string& name);
    void addStatusStringsTo(Value& record) const override;

    Paths pathesList_;
    std::vector<std::uint64_t> pathesSizes_;
    std::size_t index_ = 0;
    std::string toPath_;
    DestinationDevice destinationDevice_;
    std::string destinationVolumeName_;
    int refusedNameAction_ = FileOperationActionAsk;
    std::vector<std::string> toNames_;
    std::uint32_t flags_ = 0;
    double interval_ = 0.1;
    std::uint64_t totalBytesDone_ = 0;
    std::uint64_t totalBytes_ = 0;
    int totalItemsDone_ = 0;
    int totalItems_ = 0;
};

} // namespace vistel
