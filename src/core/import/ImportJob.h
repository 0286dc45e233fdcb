#pragma once

#include "platform/values/Uuid.h"

#include <optional>
#include <string>

namespace vorlith {

// Where an import job stands. `transcoding` carries the fraction done (absent while none
// is known), `failed` the text shown to the user.
class ImportJobState {
public:
    enum class Case { queued, copying, extracting, transcoding, generatingThumbnail, finished, failed };

    static ImportJobState queued() { return ImportJobState(Case::queued); }
    static ImportJobState copying() { return ImportJobState(Case::copying); }
    static ImportJobState extracting() { return ImportJobState(Case::extracting); }
    static ImportJobState transcoding(std::optional<double> progress) {
        ImportJobState state(Case::transcoding);
        state.progress_ = progress;
        return state;
    }
    static ImportJobState generatingThumbnail() { return ImportJobState(Case::generatingThumbnail); }
    static ImportJobState finished() { return ImportJobState(Case::finished); }
    static ImportJobState failed(std::string message) {
        ImportJobState state(Case::failed);
        state.message_ = std::move(message);
        return state;
    }

    Case kind() const { return case_; }
    const std::optional<double>& progress() const { return progress_; }
    const std::string& message() const { return message_; }
    // `finished` and `failed`: the states a user may dismiss.
    bool hasEnded() const { return case_ == Case::finished || case_ == Case::failed; }

    // Two progress values are equal when both are absent or both numerically equal.
    friend bool operator==(const ImportJobState&, const ImportJobState&) = default;

private:
    explicit ImportJobState(Case kind) : case_(kind) {}

    Case case_;
    std::optional<double> progress_;
    std::string message_;
};

// One row of the import list.
struct ImportJob {
    Uuid id;
    std::string displayName;
    ImportJobState state = ImportJobState::queued();
    std::optional<Uuid> convertedItemID;  // the library item a conversion job converts

    friend bool operator==(const ImportJob&, const ImportJob&) = default;
};

}  // namespace vorlith
