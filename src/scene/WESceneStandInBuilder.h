#pragma once

#include "scene/WESceneDrawBuilder.h"

namespace vorlith {

// The draw builder the load uses until scenes get their real one: it walks the objects
// the way a build does, reading each shown image object's model and material through the
// scene's files, and plans one draw step per object. Its draws carry no program and no
// pipeline, so nothing counts as drawing.
class WESceneStandInBuilder final : public WESceneDrawBuilder {
public:
    using WESceneDrawBuilder::WESceneDrawBuilder;

    Built build(const std::vector<WESceneGraph::State>& states) override;
    std::shared_ptr<WESceneDrawBuilder> copy() const override;
    const WESceneFonts& fonts() override { return fonts_; }

private:
    WESceneFonts fonts_;
};

}  // namespace vorlith
