#include "platform/web/ItemScheme.h"

#include "testing/TemporaryFolder.h"

#include <gtest/gtest.h>

namespace vorlith::platform {
namespace {

class ItemSchemeTest : public ::testing::Test {
protected:
    ItemSchemeTest() {
        folder.write("Wallpapers/ITEM/index.html", "page");
        folder.write("Wallpapers/ITEM/sub folder/a b.js", "script");
        folder.write("Wallpapers/OTHER/secret.txt", "other item");
        folder.write("outside/secret.txt", "outside");
        std::filesystem::create_symlink(folder / "outside" / "secret.txt", item() / "link-out.txt");
        std::filesystem::create_symlink(folder / "outside", item() / "dir-out");
        std::filesystem::create_symlink(item() / "index.html", item() / "link-in.html");
        host = scheme.add(item());
    }
    std::filesystem::path item() const { return folder / "Wallpapers" / "ITEM"; }
    std::string at(std::string_view path) const { return "vorlith-item://" + host + "/" + std::string(path); }

    testing::TemporaryFolder folder;
    ItemScheme scheme;
    std::string host;
};

TEST_F(ItemSchemeTest, AddressesNameFilesOfTheFolderAndResolveBackToThem) {
    const auto canonical = [](const std::filesystem::path& path) { return std::filesystem::canonical(path); };
    EXPECT_EQ(scheme.address(host, item() / "index.html"), at("index.html"));
    EXPECT_EQ(scheme.address(host, item() / "sub folder" / "a b.js"), at("sub%20folder/a%20b.js"));
    EXPECT_EQ(scheme.address(host, folder / "outside" / "secret.txt"), std::nullopt);
    EXPECT_EQ(scheme.resolve(at("index.html")), canonical(item() / "index.html"));
    EXPECT_EQ(scheme.resolve(at("sub%20folder/a%20b.js?v=2#top")), canonical(item() / "sub folder" / "a b.js"));
    EXPECT_EQ(scheme.resolve(at("link-in.html")), canonical(item() / "index.html"));
    EXPECT_EQ(scheme.add(item()), host) << "one folder, one host";
}

// Refusals say why, as a web server would: what reaches outside is forbidden, what is not
// there is not found.
TEST_F(ItemSchemeTest, NothingOutsideTheFolderCanBeNamed) {
    using Status = ItemScheme::Status;
    std::filesystem::create_symlink(folder / "outside" / "gone.txt", item() / "dangling-out.txt");
    const std::pair<const char*, Status> refused[] = {
        {"../OTHER/secret.txt", Status::forbidden},
        {"%2e%2e/OTHER/secret.txt", Status::forbidden},
        {"sub%20folder/%2E%2E/%2e%2e/OTHER/secret.txt", Status::forbidden},
        {"./index.html", Status::forbidden},
        {"link-out.txt", Status::forbidden},
        {"dangling-out.txt", Status::forbidden},
        {"dir-out/secret.txt", Status::forbidden},
        {"/etc/passwd", Status::notFound},
        {"%2Fetc%2Fpasswd/..", Status::forbidden},
        {"index.html%00.js", Status::forbidden},
        {"missing.html", Status::notFound},
        {"sub%20folder", Status::notFound},
        {"", Status::notFound},
        {"%zz", Status::forbidden},
        {"index.html%", Status::forbidden},
    };
    for (const auto& [path, status] : refused) {
        EXPECT_EQ(scheme.resolve(at(path)), std::nullopt) << path;
        EXPECT_EQ(scheme.answer(at(path)).status, status) << path;
    }
    EXPECT_EQ(scheme.answer(at("index.html")).status, Status::ok);
    for (const std::string& address : {std::string("vorlith-item://unknown/index.html"),
                                       "file://" + (item() / "index.html").string(), "vorlith-item://" + host}) {
        EXPECT_EQ(scheme.answer(address).status, Status::forbidden) << address;
        EXPECT_EQ(scheme.resolve(address), std::nullopt) << address;
    }
}

TEST_F(ItemSchemeTest, AFolderIsForgottenWhenItsLastUserRemovesIt) {
    scheme.add(item());
    scheme.remove(host);
    EXPECT_NE(scheme.resolve(at("index.html")), std::nullopt);
    scheme.remove(host);
    EXPECT_EQ(scheme.resolve(at("index.html")), std::nullopt);
}

}  // namespace
}  // namespace vorlith::platform
