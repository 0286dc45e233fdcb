/*
 * Answers the wallpaper agent's calls by looking each one up in a fixed table by selector and
 * argument count, then choosing the behaviour by its place in that table. Rows 1 to 5 are posted
 * to the queue, where the agent does the work and the reply is sent; the other rows reply before
 * handle returns. The switch counts rows from the table's order, so the two must change together.
 * Both handle overloads end in the one that can pass file descriptors.
 */
#include "extension/Handler.h"

#include <algorithm>

namespace vorlith {

using platform::XpcValue;

const std::vector<Handler::Selector>& Handler::selectors() {
    // The place in the list is what handle switches on. Were an entry inserted before
    // isChoiceDownloadedWith:reply:, now tenth, its fixed true would go to whichever request took
    // tenth place.
    static const std::vector<Selector> list{
        {"acquireWithId:request:reply:", 2},
        {"updateWithId:request:reply:", 2},
        {"invalidateWithId:reply:", 1},
        {"snapshotWithId:reply:", 1},
        {"provideSettingsViewModelsWithContentTypes:reply:", 1},
        {"addChoiceRequestWithChoiceRequest:onBehalfOfProcess:reply:", 2},
        {"removeChoiceRequestWithChoiceRequest:reply:", 1},
        {"selectedChoicesDidChangeFor:reply:", 1},
        {"invokeContextMenuActionWithMenuItemID:groupItemID:reply:", 2},
        {"isChoiceDownloadedWith:reply:", 1},
        {"downloadWithChoiceID:reply:", 1},
        {"pauseDownloadFor:reply:", 1},
        {"cancelDownloadFor:reply:", 1},
        {"resumeDownloadFor:reply:", 1},
        {"removeDownloadFor:reply:", 1},
        {"migrateSelectedChoiceFor:reply:", 1},
        {"migrateFrom:to:reply:", 2},
        {"skipShuffledContentWithId:reply:", 1},
        {"canSkipShuffledContentWithId:reply:", 1},
        {"handleDebugRequestFor:reply:", 1},
        {"handleNotificationWithNamed:reply:", 1},
    };
    return list;
}

const std::vector<Handler::Selector>& Handler::proxySelectors() {
    // handle does not consult this list, so a call named here is refused unless selectors() has it
    // too.
    static const std::vector<Selector> list{
        {"pingWithId:", 1},
        {"updateSettingsViewModels:reply:", 1},
        {"requestReadOnlyAccessTo:reply:", 1},
        {"invalidateSnapshotsWithReply:", 0},
    };
    return list;
}

bool Handler::handle(const platform::XpcMessage& call, Reply reply) {
    // Wraps the plain reply in one that drops the descriptors, so callers of this overload get the
    // values alone.
    return handle(call, DescriptorReply([reply = std::move(reply)](std::vector<XpcValue> values,
                                                                   std::vector<platform::FileDescriptor>) {
                      reply(std::move(values));
                  }));
}

bool Handler::handle(const platform::XpcMessage& call, DescriptorReply sendReply) {
    // Most replies carry no descriptor.
    auto reply = [sendReply](std::vector<XpcValue> values) { sendReply(std::move(values), {}); };
    const auto& list = selectors();
    auto found =
        std::find_if(list.begin(), list.end(), [&](const Selector& entry) { return entry.name == call.selector; });
    // The argument count is checked here once, which lets idOf and requestOf index values without
    // checks of their own.
    if (found == list.end() || call.values.size() != found->arguments) return false;
    // Counted from 1: acquire is row 1 and the debug request is row 20.
    const auto row = static_cast<std::size_t>(found - list.begin()) + 1;
    const auto& values = call.values;
    const XpcValue null;

    // A null argument becomes no ID, or a default request, instead of being parsed.
    auto idOf = [&] { return values[0].isNull() ? std::nullopt : AgentRequest::surfaceID(&values[0]); };
    auto requestOf = [&] { return values[1].isNull() ? AgentRequest() : AgentRequest(&values[1]); };
    auto orNull = [](std::optional<XpcValue> value) { return value ? std::move(*value) : XpcValue(); };

    switch (row) {
        case 1:
            // The ID and the request are parsed while the task is being built, because the call is
            // a reference that may be gone when the queue runs it. The task also holds this, so
            // the handler and its agent must outlive what is queued.
            queue_.post([this, id = idOf(), request = requestOf(), sendReply] {
                std::vector<platform::FileDescriptor> descriptors;
                auto context = agent_.acquire(id, request, &descriptors);
                if (context)
                    sendReply({std::move(*context), XpcValue()}, std::move(descriptors));
                else
                    sendReply({XpcValue(), Agent::acquireError()}, {});
            });
            return true;
        case 2:
            queue_.post([this, id = idOf(), request = requestOf(), reply = std::move(reply)] {
                agent_.update(id, request);
                reply({XpcValue()});
            });
            return true;
        case 3:
            queue_.post([this, id = idOf(), reply = std::move(reply)] {
                agent_.invalidate(id);
                reply({XpcValue()});
            });
            return true;
        case 4:
            queue_.post([this, id = idOf(), sendReply, orNull] {
                std::vector<platform::FileDescriptor> descriptors;
                auto snapshot = agent_.snapshot(id, &descriptors);
                sendReply({orNull(std::move(snapshot)), XpcValue()}, std::move(descriptors));
            });
            return true;
        case 5:
            queue_.post([this, reply = std::move(reply), orNull] {
                reply({orNull(agent_.settingsViewModels()), XpcValue()});
            });
            return true;
        // These three requests expect a value and an error, so they get two nulls; the default
        // rows get the error slot alone.
        case 6:
        case 16:
        case 20: reply({null, null}); return true;
        case 10: reply({XpcValue::ofBool(true), null}); return true;
        case 19: reply({XpcValue::ofBool(false), null}); return true;
        default: reply({null}); return true;
    }
}

}  // namespace vorlith
