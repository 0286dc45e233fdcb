/*
 * Checks how store edits are confirmed, using a real file in a temporary folder but a fake agent
 * and a fake clock. A test sets what the agent does during its restart (refuse, edit the store or
 * note the time), then makes an edit through commit or select. The agent's edit runs inside the
 * restart, so it is in the file before the control reads it back. The tests then compare the error
 * text, the store and, for commits, the journal.
 */
#include "app/systemwallpaper/WallpaperAgentControl.h"

#include "app/systemwallpaper/FakeWallpaperAgent.h"
#include "core/wallpaperstore/StoreTestSupport.h"
#include "core/wallpaperstore/WallpaperStoreError.h"
#include "platform/files/AtomicFile.h"
#include "testing/FakeClock.h"
#include "testing/TemporaryFolder.h"

#include <gtest/gtest.h>

namespace vorlith {
namespace {

using namespace std::chrono_literals;
namespace fx = testing::store;

// The select tests both write this selection and confirm against it, so a mismatch can only come
// from what the agent did to the store.
const WallpaperIndex::Selection kAgentTestExtension{
    "org.vorlith.Vorlith.WallpaperExtension", {'v', 'o', 'r', 'l', 'i', 't', 'h'}, {}};
// A fixed date, so that what a select writes does not depend on when the tests run.
const platform::PlistDate kAgentTestNow{2'000'000};

// A store on disk, its transaction and a control over a fake agent whose waits move a
// fake clock.
class AgentControlFixture : public ::testing::Test {
protected:
    // The members are built before this body runs, so the transaction exists before its store file
    // does; the file must be there before a test commits.
    AgentControlFixture() {
        std::filesystem::create_directories(store.parent_path());
        platform::writeFileAtomically(store, original);
    }
    Bytes storeBytes() const { return platform::readFile(store); }
    void putStore(const PlistDictionary& dictionary) const {
        platform::writeFileAtomically(store, PlistValue::binary(Plist(dictionary)));
    }
    // What the agent leaves in the store after its restart: `edit` of the store as written.
    void agentEdits(std::function<void(PlistDictionary&)> edit) {
        // `edit` is captured by copy because the hook runs later, when a commit or select restarts
        // the agent.
        agent->onRestart = [this, edit] {
            auto dictionary = PlistValue::dictionary(storeBytes());
            edit(dictionary);
            putStore(dictionary);
        };
    }
    std::string failureOf(const std::function<void()>& action) {
        try {
            action();
        } catch (const std::exception& error) {
            return error.what();
        }
        // Matches none of the expected messages, so an action that does not throw fails the
        // comparison.
        return "(no failure)";
    }

    testing::TemporaryFolder folder;
    std::filesystem::path store = folder / "root/com.apple.wallpaper/Store/Index.plist";
    Bytes original = fx::typicalStore().binary();
    testing::FakeClock clock;
    std::shared_ptr<testing::FakeWallpaperAgent> agent = std::make_shared<testing::FakeWallpaperAgent>();
    // Declared last because its initialisers use the folder, the store path, the agent and the
    // clock, and members are built in declaration order.
    WallpaperAgentControl control{
        std::make_shared<StoreTransaction>(store, folder / "StoreBackups"), agent,
        AgentWaits{[this](platform::Duration d) { clock.advance(d); }, [this] { return clock.continuousNow(); }}};
};

TEST_F(AgentControlFixture, CommitRestartsTheAgentAndReadsBackAfterItSettled) {
    auto edited = PlistValue::dictionary(original);
    edited.erase("Unknown");
    const Bytes written = PlistValue::binary(Plist(edited));
    const auto start = clock.continuousNow();
    platform::ContinuousInstant restartedAt;
    agent->onRestart = [&] { restartedAt = clock.continuousNow(); };
    control.commit(written, original, "restore");
    EXPECT_EQ(agent->restarts, 1);
    // The clock stands still until the control sleeps, so equal instants prove that the restart
    // came before the wait, and the 2500 ms below that there was exactly one wait of settleTime.
    EXPECT_EQ(restartedAt, start);
    EXPECT_EQ(clock.continuousNow() - start, 2500ms);
    EXPECT_EQ(storeBytes(), written);
    const auto journal = control.transaction().journal();
    ASSERT_EQ(journal.writes.size(), 1U);
    EXPECT_EQ(journal.writes[0].reason, "restore");
    EXPECT_EQ(journal.writes[0].outcome, StoreJournal::Write::Outcome::confirmed);
}

TEST_F(AgentControlFixture, AnAgentThatRefusesOrRevertsLeavesTheUsersStore) {
    const auto before = PlistValue::dictionary(original);
    auto edited = before;
    const PlistDictionary restored = PlistValue::dictionary(fx::picture("file:///home/u/restored.jpg").binary());
    // Only display A's node differs from the original, which is the node the agent puts back
    // further down.
    WallpaperIndex::setNode(&restored, {"Displays", "A"}, edited);
    const Bytes written = PlistValue::binary(Plist(edited));

    agent->refusal = "WallpaperAgent isn't running";
    // The refusal is thrown out of the restart, before any read-back, and must reach the caller
    // with its text unchanged.
    EXPECT_EQ(failureOf([&] { control.commit(written, original, "restore"); }), "WallpaperAgent isn't running");
    EXPECT_EQ(storeBytes(), original) << "rolled back over our own bytes";

    agent->refusal.reset();
    agentEdits([&](PlistDictionary& store) {
        WallpaperIndex::setNode(WallpaperIndex::node({"Displays", "A"}, before), {"Displays", "A"}, store);
    });
    EXPECT_EQ(failureOf([&] { control.commit(written, original, "restore"); }),
              WallpaperStoreError::verification("WallpaperAgent didn't keep what was written").what());
    // Compared as dictionaries, since the agent's edit encodes the store anew and its bytes need
    // not equal the original's.
    EXPECT_EQ(PlistValue::dictionary(storeBytes()), before);
    const auto journal = control.transaction().journal();
    // The refused commit is journalled too, so the reverted one is the second entry, at index 1.
    ASSERT_EQ(journal.writes.size(), 2U);
    EXPECT_NE(journal.writes[1].outcome, StoreJournal::Write::Outcome::confirmed);
}

TEST_F(AgentControlFixture, ASelectionHoldsOnlyWhereItWroteAndTheAgentKeptIt) {
    const auto& transaction = control.transaction();
    // The agent touches a node the selection did not change: that is its business.
    agentEdits([](PlistDictionary& store) { store["Unknown"] = Plist::ofInteger(8); });
    EXPECT_TRUE(transaction.select(kAgentTestExtension, kAgentTestNow, {}, control.confirm(kAgentTestExtension)));
    EXPECT_TRUE(WallpaperIndex::showsEverywhere(kAgentTestExtension, {"A", "B"}, PlistValue::dictionary(storeBytes())));

    // Nothing left to change: no write, and a confirmation of no change passes.
    EXPECT_FALSE(transaction.select(kAgentTestExtension, kAgentTestNow, {}, control.confirm(kAgentTestExtension)));
    // With the same bytes as written and replaced there are no changed paths to check, whatever
    // the store shows.
    const Bytes now = storeBytes();
    EXPECT_NO_THROW(control.confirm(kAgentTestExtension)(now, now));
}

TEST_F(AgentControlFixture, ASelectionTheAgentPutBackFailsAndTheAgentsNodeStays) {
    const auto before = PlistValue::dictionary(original);
    agentEdits([&](PlistDictionary& store) {
        // Display A's node as it was before the selection.
        store["Displays"].dictionary()->insert_or_assign("A", before.at("Displays").dictionary()->at("A"));
    });
    // Confirming finds display A among the changed paths but no longer showing the selection, so
    // the select throws instead of returning true.
    EXPECT_EQ(failureOf([&] {
                  (void)control.transaction().select(kAgentTestExtension, kAgentTestNow, {},
                                                     control.confirm(kAgentTestExtension));
              }),
              WallpaperStoreError::verification("WallpaperAgent didn't keep Vorlith as the wallpaper").what());
    // The agent's own edit stays; the transaction rolls back only over its own bytes.
    const auto now = PlistValue::dictionary(storeBytes());
    EXPECT_EQ(*WallpaperIndex::node({"Displays", "A"}, now), *WallpaperIndex::node({"Displays", "A"}, before));
}

}  // namespace
}  // namespace vorlith
