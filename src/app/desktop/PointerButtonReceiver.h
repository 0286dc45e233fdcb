#pragma once

#include "platform/values/Geometry.h"

#include <functional>
#include <optional>
#include <vector>

namespace vorlith {

// A renderer that takes presses (the scene renderer). Points and regions are
// display-local: from the display's top-left corner, y downwards.
class PointerButtonReceiver {
public:
    virtual ~PointerButtonReceiver() = default;

    virtual bool takesPresses() const = 0;
    virtual void pointerLeft() = 0;
    // A release outside the display comes without a point. True when it took the event.
    virtual bool mouseButton(bool down, std::optional<Point> point) = 0;
    virtual std::vector<Rect> pressRegions() const = 0;
    virtual void setOnPressRegionsChange(std::function<void()> callback) = 0;
};

}  // namespace vorlith
