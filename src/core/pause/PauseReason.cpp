/*
 * Maps each pause reason to its raw string and its label through one table indexed by the enum
 * value. Parsing has no table of its own: it searches the raw strings, so both directions stay in
 * step.
 */
#include "core/pause/PauseReason.h"

#include "platform/i18n/Localization.h"

namespace vorlith {

namespace {

struct ReasonTexts {
    std::string_view raw;
    std::string_view label;  // the Chinese key of the translation table
};

// Rows must follow the enum's declaration order: `thermal` has the value 6 and reads the seventh
// row. `at` throws for a value beyond the table.
constexpr std::array<ReasonTexts, 8> kTexts = {{
    {"user", "手动暂停"},
    {"sessionInactive", "锁屏或休眠"},
    {"fullscreen", "全屏应用"},
    {"maximized", "窗口铺满屏幕"},
    {"battery", "使用电池供电"},
    {"lowPower", "低电量模式"},
    {"thermal", "电脑过热"},
    {"idle", "一段时间没有操作"},
}};

const ReasonTexts& textsOf(PauseReason reason) { return kTexts.at(static_cast<std::size_t>(reason)); }

}  // namespace

std::string_view toString(PauseReason reason) { return textsOf(reason).raw; }

std::optional<PauseReason> pauseReasonFromString(std::string_view text) {
    for (auto reason : allPauseReasons) {
        if (toString(reason) == text) return reason;
    }
    return std::nullopt;
}

std::string displayName(PauseReason reason) { return tr(textsOf(reason).label); }

}  // namespace vorlith
