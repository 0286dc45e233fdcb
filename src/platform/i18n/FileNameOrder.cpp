/*
 * Orders file names as a reader expects, using an ICU collator chosen once, at construction, from
 * the current language. Without a collator, names fall back to byte order.
 */
#include "platform/i18n/FileNameOrder.h"

#include "platform/i18n/Localization.h"

#include <unicode/ucol.h>

namespace vorlith::platform {

void FileNameOrder::CollatorDeleter::operator()(UCollator* collator) const { ucol_close(collator); }

FileNameOrder::FileNameOrder() {
    UErrorCode status = U_ZERO_ERROR;
    const char* locale = Localization::current() == Language::chinese ? "zh" : "en";
    collator_.reset(ucol_open(locale, &status));
    if (U_FAILURE(status)) {
        collator_.reset();
        return;
    }
    // Secondary strength ignores case but not accents; numeric collation puts "file2" before
    // "file10".
    ucol_setAttribute(collator_.get(), UCOL_STRENGTH, UCOL_SECONDARY, &status);
    ucol_setAttribute(collator_.get(), UCOL_NUMERIC_COLLATION, UCOL_ON, &status);
}

FileNameOrder::~FileNameOrder() = default;

bool FileNameOrder::operator()(std::string_view left, std::string_view right) const {
    if (collator_) {
        UErrorCode status = U_ZERO_ERROR;
        // Ill-formed bytes read as U+FFFD, so every name still has its place.
        const UCollationResult result =
            ucol_strcollUTF8(collator_.get(), left.data(), static_cast<int32_t>(left.size()), right.data(),
                             static_cast<int32_t>(right.size()), &status);
        if (U_SUCCESS(status) && result != UCOL_EQUAL) return result == UCOL_LESS;
    }
    // Breaks ties by bytes, so "A" comes before "a" and only identical names count as equivalent
    // in a sorted container.
    return left < right;
}

}  // namespace vorlith::platform
