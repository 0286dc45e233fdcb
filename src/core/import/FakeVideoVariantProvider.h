/*
 * Stands in for a video variant provider in tests, with no encoder or disk access of its own.
 * Probes queue up until the test answers them, oldest first. Requests for copies are answered from
 * the table the test fills, minus the files reported as failed. Calls go into logs in the order
 * they came, while a separate table holds what each owner plays now.
 */
#pragma once

#include "core/import/VideoVariantProvider.h"

#include <map>
#include <set>
#include <vector>

namespace vorlith::testing {

// A provider the test answers by hand: probes wait in `pendingSources` until
// `answerSource`, copies are on disk when listed in `madeCopies`, and every call is recorded.
class FakeVideoVariantProvider final : public VideoVariantProvider {
public:
    struct Request {
        std::filesystem::path video;
        std::optional<VideoVariant> variant;
        Owner owner;
        std::function<void(const std::filesystem::path&)> ready;
    };

    void source(const std::filesystem::path& video,
                std::function<void(std::optional<VideoVariantEncoder::Source>)> done) override {
        sourceCalls.push_back(video);
        pendingSources.push_back(std::move(done));
    }
    std::optional<std::filesystem::path> copy(const std::filesystem::path& video,
                                              const std::optional<VideoVariant>& variant, Owner owner,
                                              std::function<void(const std::filesystem::path&)> ready) override {
        requests.push_back(Request{video, variant, owner, ready});
        if (!variant) return std::nullopt;
        const auto made = madeCopies.find(*variant);
        // A file reported through `copyFailed` is withheld though the test still lists it. Failure
        // sticks to the path, not the variant, so listing the variant under a new path serves it
        // again.
        if (made == madeCopies.end() || failed.contains(made->second)) return std::nullopt;
        return made->second;
    }
    void play(const std::optional<std::filesystem::path>& file, Owner owner) override {
        played.emplace_back(file, owner);
        if (file)
            playing[owner] = *file;
        else
            playing.erase(owner);
    }
    void release(Owner owner) override {
        released.push_back(owner);
        playing.erase(owner);
    }
    void copyFailed(const std::filesystem::path& copy) override {
        failedReports.push_back(copy);
        failed.insert(copy);
    }

    // Answers the oldest waiting probe.
    void answerSource(std::optional<VideoVariantEncoder::Source> answer) {
        // Needs a waiting probe. The callback leaves the queue before it runs, because it may ask
        // for another source and so append to the same vector.
        auto done = std::move(pendingSources.front());
        pendingSources.erase(pendingSources.begin());
        done(answer);
    }
    // Calls the ready callback of the latest request, as a finished encode does.
    void finishLatestCopy(const std::filesystem::path& copy) { requests.back().ready(copy); }

    std::vector<std::filesystem::path> sourceCalls;
    std::vector<std::function<void(std::optional<VideoVariantEncoder::Source>)>> pendingSources;
    std::vector<Request> requests;
    std::map<VideoVariant, std::filesystem::path> madeCopies;
    std::vector<std::pair<std::optional<std::filesystem::path>, Owner>> played;
    // The current state, one file per owner; `played` keeps the whole history, including calls
    // that stopped playback.
    std::map<Owner, std::filesystem::path> playing;
    std::vector<Owner> released;
    std::vector<std::filesystem::path> failedReports;
    std::set<std::filesystem::path> failed;
};

}  // namespace vorlith::testing
