#pragma once

#include "extension/Agent.h"
#include "platform/runtime/Scheduler.h"
#include "platform/xpc/XpcMessage.h"

#include <cstddef>
#include <functional>
#include <string_view>
#include <vector>

namespace vorlith {

// What the extension exports on every accepted connection: the wallpaper agent's 21
// requests. Five do the extension's work on the agent's queue and reply from there; the
// other sixteen reply at once with empty or fixed values.
class Handler {
public:
    using Reply = std::function<void(std::vector<platform::XpcValue>)>;
    // A reply with the descriptors its descriptor values name.
    using DescriptorReply = std::function<void(std::vector<platform::XpcValue>, std::vector<platform::FileDescriptor>)>;

    struct Selector {
        std::string_view name;
        std::size_t arguments;
    };
    // The requests of the interface in its order, with their argument counts.
    static const std::vector<Selector>& selectors();
    // The calls the extension can make back, in the proxy interface's order.
    static const std::vector<Selector>& proxySelectors();

    Handler(Agent& agent, platform::Scheduler& queue) : agent_(agent), queue_(queue) {}

    // False, and `reply` not called, for a selector outside the interface or the wrong
    // number of arguments.
    bool handle(const platform::XpcMessage& call, Reply reply);
    bool handle(const platform::XpcMessage& call, DescriptorReply reply);

private:
    Agent& agent_;
    platform::Scheduler& queue_;
};

}  // namespace vorlith
