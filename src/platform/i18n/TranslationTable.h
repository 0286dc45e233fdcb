#pragma once

#include <span>

namespace vorlith::platform {

// One user-visible text: the Chinese text, which the code writes and which is the key,
// and its English translation.
struct TranslationEntry {
    const char* chinese;
    const char* english;
};

// Every translation of the application, sorted by key; generated at build time from
// resources/translations/*.tsv.
std::span<const TranslationEntry> builtInTranslations();

}  // namespace vorlith::platform
