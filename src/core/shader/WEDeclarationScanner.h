#pragma once

#include "core/shader/WEShaderError.h"
#include "core/shader/WEShaderLimits.h"
#include "core/shader/WEShaderProgram.h"
#include "core/shader/WESourceFile.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vorlith {

struct WEShaderDeclarations {
    std::vector<WEShaderProgram::Combo> combos;
    std::vector<WEShaderProgram::TextureCombo> textureCombos;
    bool operator==(const WEShaderDeclarations&) const = default;
};

// Finds the combos and texture combos a shader pair declares in comments, in the raw
// text of both stages and everything they include, without preprocessing: conditions are
// not evaluated, so declarations in inactive branches count too. It never fails; what it
// cannot read it skips.
class WEDeclarationScanner {
public:
    using TextSource = std::function<std::optional<std::string>(const std::string& name)>;

    WEDeclarationScanner(TextSource include, WEShaderLimits limits);

    // `depth` is 0 for a stage's own text.
    void scan(std::string_view text, std::int64_t depth);
    // After all texts: format combos for declared textures whose format an #if tests.
    void addTestedFormats();

    [[nodiscard]] const std::vector<WEShaderProgram::Combo>& combos() const { return combos_; }
    [[nodiscard]] const std::vector<WEShaderProgram::TextureCombo>& textureCombos() const { return textureCombos_; }
    [[nodiscard]] WEShaderDeclarations declarations() const { return {combos_, textureCombos_}; }
    [[nodiscard]] std::int64_t includes() const { return includes_; }

    // The first sampler met whose name fixes a slot that can never be bound (g_Texture16
    // to g_Texture31). The scan goes on without taking it as a slot; a translation fails
    // with this error instead of emitting a program that could not bind it.
    [[nodiscard]] const std::optional<WEShaderError>& refusal() const { return refusal_; }

private:
    void scanComment(std::string_view comment, const WESourceFile& file, const WESourceFile::Line& line);
    // The slot of a sampler name met in a declaration; records the refusal of slots
    // beyond the last one and then answers absent.
    std::optional<std::int64_t> samplerSlot(const std::string& name);
    void addTextureCombo(WEShaderProgram::TextureCombo combo);

    TextSource include_;
    std::vector<WEShaderProgram::Combo> combos_;
    std::vector<WEShaderProgram::TextureCombo> textureCombos_;
    std::set<std::string> seen_;
    std::int64_t includes_ = 0;
    WEShaderLimits limits_;
    std::set<std::int64_t> declaredTextures_;
    std::set<std::int64_t> testedFormats_;
    std::optional<WEShaderError> refusal_;
};

}  // namespace vorlith
