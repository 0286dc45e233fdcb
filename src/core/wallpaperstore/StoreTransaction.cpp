/*
 * Edits the store file through a fixed chain. write takes the lock, then writeLocked copies the
 * store to a stamped backup, records an entry without an outcome, runs replace and the
 * confirmation step, and records the entry again with its outcome. When replace or the
 * confirmation throws, restore brings the backup back if the store still holds the new bytes, and
 * the first error is rethrown. replace and restore both go through a temporary file in the
 * target's folder and read the target afterwards. The name checks mirror the names that stamp and
 * temporaryBeside build.
 */
#include "core/wallpaperstore/StoreTransaction.h"

#include "core/wallpaperstore/StoreWriteLock.h"
#include "core/wallpaperstore/WallpaperStoreError.h"
#include "platform/files/AtomicFile.h"
#include "platform/plist/PropertyList.h"
#include "platform/values/Uuid.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <ctime>
#include <exception>

namespace vorlith {

namespace {

using Write = StoreJournal::Write;

// Seconds from 1970-01-01 to 2001-01-01 UTC. Subtracting them turns Unix time into the journal's
// time: 978307260 becomes 60.
constexpr double kReferenceDateUnixSeconds = 978'307'200.0;

constexpr std::string_view kStoreTemporaryPrefix = ".vorlith-";
constexpr std::string_view kStoreTemporarySuffix = ".tmp";

std::span<const std::uint8_t> asBytes(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The four-iterator form of std::equal also compares lengths, so a truncated file that matches as
// far as it goes is still different.
bool sameBytes(std::span<const std::uint8_t> first, std::span<const std::uint8_t> second) {
    return std::equal(first.begin(), first.end(), second.begin(), second.end());
}

// Pads with zeros on the left: (7, 2) gives "07". A number wider than the width is kept whole,
// never cut. to_chars writes no terminating NUL, hence the end pointer.
std::string padded(int number, int width) {
    char buffer[16];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
    std::string text(buffer, result.ptr);
    if (static_cast<int>(text.size()) < width) text.insert(0, static_cast<std::size_t>(width) - text.size(), '0');
    return text;
}

std::optional<PlistDictionary> decodeDictionary(std::span<const std::uint8_t> bytes) {
    try {
        return PlistValue::dictionary(bytes);
    } catch (const Error&) {
        return std::nullopt;
    }
}

// A Space's "Default" node that now equals one of that Space's own display nodes: the
// agent copies a display node there, and the edit still holds.
bool isDisplayNodeCopy(const PlistDictionary* node, const WallpaperIndex::NodePath& path,
                       const PlistDictionary& store) {
    if (node == nullptr) return false;
    const auto& components = path.components;
    // Only a path such as Spaces / S2 / Default qualifies; a changed node anywhere else has to
    // match what was written.
    if (components.size() != 3 || components[0] != "Spaces" || components[2] != "Default") return false;
    const PlistDictionary* displays = WallpaperIndex::node({"Spaces", components[1], "Displays"}, store);
    if (displays == nullptr) return false;
    const Plist normalizedNode = PlistValue::normalized(Plist(*node));
    return std::any_of(displays->begin(), displays->end(), [&](const auto& entry) {
        return PlistValue::equal(PlistValue::normalized(entry.second), normalizedNode);
    });
}

}  // namespace

bool isPlainFileName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

bool isBackupFileName(const std::string& name) { return isBackupFileName(name, "Index.", ".plist"); }

bool isBackupFileName(const std::string& name, const std::string& prefix, const std::string& suffix) {
    // prefix, 8 digits "-" 6 digits "-" 8 upper hexadecimal, suffix
    if (name.size() != prefix.size() + 8 + 1 + 6 + 1 + 8 + suffix.size()) return false;
    // The length is checked first, so prefix and suffix cannot overlap and the 24 characters
    // between them exist.
    if (!name.starts_with(prefix) || !name.ends_with(suffix)) return false;
    const std::string_view stamp = std::string_view(name).substr(prefix.size(), 24);
    for (std::size_t i = 0; i < stamp.size(); ++i) {
        const char character = stamp[i];
        // In "20240131-235959-0A1B2C3D" the dashes sit at 8 and 15, the digits before 15 and the
        // hexadecimal part from 16 on. Only the shape is checked, so a month of 99 passes too.
        if (i == 8 || i == 15) {
            if (character != '-') return false;
        } else if (i < 15) {
            if (character < '0' || character > '9') return false;
        } else if (!((character >= '0' && character <= '9') || (character >= 'A' && character <= 'F'))) {
            return false;
        }
    }
    return true;
}

bool isStoreTemporaryFileName(const std::string& name) {
    if (!name.starts_with(kStoreTemporaryPrefix) || !name.ends_with(kStoreTemporarySuffix)) return false;
    // The subtraction cannot wrap: the prefix ends in "-" and the suffix starts with ".", so a
    // name that passed both tests holds them side by side without overlap.
    const std::string_view middle = std::string_view(name).substr(
        kStoreTemporaryPrefix.size(), name.size() - kStoreTemporaryPrefix.size() - kStoreTemporarySuffix.size());
    return middle.size() == 36 && Uuid::fromString(middle).has_value();
}

StoreTransaction::StoreTransaction(std::filesystem::path store, std::filesystem::path directory, StoreFileSystem& files,
                                   Clock clock, BackupNames backupNames)
    : store_(std::move(store)),
      directory_(std::move(directory)),
      files_(&files),
      clock_(std::move(clock)),
      backupNames_(std::move(backupNames)) {
    // Calling an empty std::function would throw, so a caller that passes no clock gets the system
    // clock.
    if (!clock_) clock_ = [] { return std::chrono::system_clock::now(); };
}

std::string StoreTransaction::sha256(std::span<const std::uint8_t> bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
        // Only a broken OpenSSL installation fails here.
        std::terminate();
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    text.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        // High half first, so the byte 0xAB becomes "ab"; the 32 bytes of SHA-256 give 64
        // characters.
        text += kHex[digest[i] >> 4];
        text += kHex[digest[i] & 0x0F];
    }
    return text;
}

StoreJournal StoreTransaction::journal() const {
    const auto bytes = files_->readIfPresent(directory_ / kJournalName);
    if (!bytes) return {};
    auto journal = StoreJournal::decode(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    return journal ? std::move(*journal) : StoreJournal();
}

void StoreTransaction::save(const Journal& journal) const {
    files_->writeAtomically(directory_ / kJournalName, asBytes(journal.encode()));
}

// Adds the entry or replaces the one with the same backup name. writeLocked relies on this: its
// second call fills in the outcome of the entry its first call added, without using up another
// place.
void StoreTransaction::record(const Write& entry) const {
    Journal current = journal();
    const auto same = std::find_if(current.writes.begin(), current.writes.end(),
                                   [&](const Write& write) { return write.backup == entry.backup; });
    if (same != current.writes.end()) {
        *same = entry;
    } else {
        current.writes.push_back(entry);
    }
    std::vector<Write> dropped;
    // Entries are appended, so the oldest are at the front. A loop is needed because a journal
    // read from disk may exceed the limit by more than one.
    while (current.writes.size() > Journal::kMaxWrites) {
        dropped.push_back(current.writes.front());
        current.writes.erase(current.writes.begin());
    }
    save(current);
    // Deleted only once the journal no longer names them, and only files that are our own
    // backups: the names come from a file others may have written.
    for (const Write& write : dropped) {
        if (isBackupFileName(write.backup, backupNames_.prefix, backupNames_.suffix))
            (void)files_->remove(directory_ / write.backup);
    }
}

std::string StoreTransaction::stamp() const {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(clock_());
    std::tm local{};
    localtime_r(&seconds, &local);
    // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 become "202401". The eight UUID
    // characters keep two backups of the same second apart; they must be upper-case, or
    // isBackupFileName would not recognise the name and record would never delete the file.
    return padded(local.tm_year + 1900, 4) + padded(local.tm_mon + 1, 2) + padded(local.tm_mday, 2) + "-" +
           padded(local.tm_hour, 2) + padded(local.tm_min, 2) + padded(local.tm_sec, 2) + "-" +
           Uuid::random().toString().substr(0, 8);
}

// Staying in the target's folder keeps the later rename within one file system, where it can
// happen in one step.
std::filesystem::path StoreTransaction::temporaryBeside(const std::filesystem::path& target) const {
    return target.parent_path() /
           (std::string(kStoreTemporaryPrefix) + Uuid::random().toString() + std::string(kStoreTemporarySuffix));
}

// The target must already exist, since it is copied first. An error up to the move leaves it as it
// was, but a failed read-back is thrown when the new file is already in place.
void StoreTransaction::replace(const std::filesystem::path& target, std::span<const std::uint8_t> bytes) const {
    const std::filesystem::path temporary = temporaryBeside(target);
    try {
        // Copying first gives the temporary file the target's permissions.
        files_->copyFile(target, temporary);
        // overwrite forces the bytes to the device before the move, so the target's name never
        // points at content that is not yet stored.
        files_->overwrite(temporary, bytes);
        files_->move(temporary, target);
    } catch (...) {
        (void)files_->remove(temporary);
        throw;
    }
    if (!sameBytes(files_->readFile(target), bytes)) {
        throw WallpaperStoreError::verification(target.filename().string() + " reads back differently");
    }
}

// Copies the backup instead of moving it, so the backup survives for the comparison below and for
// the journal entry that names it.
void StoreTransaction::restore(const std::filesystem::path& target, const std::filesystem::path& backup) const {
    const std::filesystem::path temporary = temporaryBeside(target);
    try {
        files_->copyFile(backup, temporary);
        // copyFile does not promise that its data has reached the device, so the copy is flushed
        // before it takes the target's name.
        files_->flush(temporary);
        files_->move(temporary, target);
    } catch (...) {
        (void)files_->remove(temporary);
        throw;
    }
    if (files_->readFile(target) != files_->readFile(backup)) {
        throw WallpaperStoreError::verification(target.filename().string() + " differs from its backup");
    }
}

StoreJournal::Write StoreTransaction::write(std::span<const std::uint8_t> bytes,
                                            std::span<const std::uint8_t> replacing, const std::string& reason,
                                            const Confirm& confirm) const {
    // The lock object lives until writeLocked has returned, so it also spans the confirmation step
    // and a rollback. holdFolder comes after createDirectories because the folder may not exist
    // before.
    StoreWriteLock lock(directory_);
    files_->createDirectories(directory_);
    lock.holdFolder();
    return writeLocked(bytes, replacing, reason, confirm);
}

// The caller must already hold the write lock. `replacing` is the store content the edit was based
// on.
StoreJournal::Write StoreTransaction::writeLocked(std::span<const std::uint8_t> bytes,
                                                  std::span<const std::uint8_t> replacing, const std::string& reason,
                                                  const Confirm& confirm) const {
    const std::string backupName = backupNames_.prefix + stamp() + backupNames_.suffix;
    const std::filesystem::path backup = directory_ / backupName;
    files_->copyFile(store_, backup);

    const std::chrono::duration<double> sinceUnix = clock_().time_since_epoch();
    Write entry{reason,        sinceUnix.count() - kReferenceDateUnixSeconds,
                backupName,    sha256(replacing),
                sha256(bytes), std::nullopt};
    // Until the journal names the backup, nothing else would ever delete it.
    try {
        // A backup that differs from `replacing` means the store changed after the caller read it.
        // Stopping here leaves that newer content untouched.
        if (!sameBytes(files_->readFile(backup), replacing)) throw WallpaperStoreError::changed();
        // Recorded before the store is touched, so a process that dies during the replacement
        // leaves an entry without an outcome that names the backup.
        record(entry);
    } catch (...) {
        (void)files_->remove(backup);
        throw;
    }

    // The error is kept rather than handled in the catch block, so the rollback can run its own
    // try blocks and the caller still gets the first error.
    std::exception_ptr failure;
    try {
        replace(store_, bytes);
        // Without a confirmation step, the read-back inside replace is enough for the edit to
        // count as confirmed.
        if (confirm) confirm(bytes, replacing);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        entry.outcome = Write::Outcome::confirmed;
        try {
            record(entry);
        } catch (const Error&) {
            // The store holds the confirmed edit; the entry stays in flight.
        }
        return entry;
    }

    // Put the backup back only over our own bytes: anything else is someone's later write.
    entry.outcome = Write::Outcome::failed;
    // The outcome stays failed in three cases: replace stopped before its move and the old store
    // is still there, someone else's bytes are there, or restoring threw. Only a completed restore
    // makes it rolledBack.
    try {
        if (sameBytes(files_->readFile(store_), bytes)) {
            restore(store_, backup);
            entry.outcome = Write::Outcome::rolledBack;
        }
    } catch (const Error&) {
    }
    // An Error while recording is dropped so that it cannot hide the failure that started the
    // rollback.
    try {
        record(entry);
    } catch (const Error&) {
    }
    std::rethrow_exception(failure);
}

// Checks only the paths that differ between `replaced` and `written`, so changes made elsewhere in
// the store since then do not matter. If any of the three cannot be decoded, the answer is false.
bool StoreTransaction::holds(std::span<const std::uint8_t> written, std::span<const std::uint8_t> replaced,
                             std::span<const std::uint8_t> current) {
    const auto writtenStore = decodeDictionary(written);
    const auto replacedStore = decodeDictionary(replaced);
    const auto currentStore = decodeDictionary(current);
    if (!writtenStore || !replacedStore || !currentStore) return false;
    for (const auto& path : WallpaperIndex::changedPaths(*replacedStore, *writtenStore)) {
        const PlistDictionary* wrote = WallpaperIndex::node(path, *writtenStore);
        const PlistDictionary* now = WallpaperIndex::node(path, *currentStore);
        // The write removed this node and it is still gone, so this change holds.
        if (wrote == nullptr && now == nullptr) continue;
        if (wrote != nullptr && now != nullptr &&
            PlistValue::equal(PlistValue::normalized(Plist(*wrote)), PlistValue::normalized(Plist(*now)))) {
            continue;
        }
        // Reached when the node differs, has vanished or has come back after the write removed it.
        // A vanished node is null and never counts as a copy.
        if (!isDisplayNodeCopy(now, path, *currentStore)) return false;
    }
    return true;
}

}  // namespace vorlith
