#pragma once

// Test-only: the real file layer of the store transaction, failing the chosen call.

#include "core/wallpaperstore/StoreFileSystem.h"
#include "platform/files/AtomicFile.h"

#include <set>
#include <string>
#include <system_error>
#include <vector>

namespace vorlith::testing::store {

class FailingStoreFileSystem final : public StoreFileSystem {
public:
    int failAt = 0;  // the call to fail, counted over all operations from 1; 0: never
    // Files (by name) whose reads fail with an input/output error, as a failing disk does,
    // while the file itself is there and whole.
    std::set<std::string> unreadable;
    int calls = 0;
    std::vector<std::string> log;

    void createDirectories(const std::filesystem::path& folder) override {
        step("createDirectories", folder);
        local().createDirectories(folder);
    }
    void copyFile(const std::filesystem::path& from, const std::filesystem::path& to) override {
        step("copyFile", to);
        local().copyFile(from, to);
    }
    std::vector<std::uint8_t> readFile(const std::filesystem::path& file) override {
        step("readFile", file);
        if (unreadable.contains(file.filename().string())) fail("read", file);
        return local().readFile(file);
    }
    void overwrite(const std::filesystem::path& file, std::span<const std::uint8_t> bytes) override {
        step("overwrite", file);
        local().overwrite(file, bytes);
    }
    void flush(const std::filesystem::path& file) override {
        step("flush", file);
        local().flush(file);
    }
    void move(const std::filesystem::path& from, const std::filesystem::path& to) override {
        step("move", to);
        local().move(from, to);
    }
    bool remove(const std::filesystem::path& file) override {
        log.push_back("remove " + file.filename().string());
        return local().remove(file);
    }
    void writeAtomically(const std::filesystem::path& file, std::span<const std::uint8_t> bytes) override {
        step("writeAtomically", file);
        local().writeAtomically(file, bytes);
    }

private:
    void step(const char* operation, const std::filesystem::path& file) {
        log.push_back(std::string(operation) + " " + file.filename().string());
        if (++calls == failAt) fail(operation, file);
    }
    [[noreturn]] static void fail(const char* operation, const std::filesystem::path& file) {
        throw platform::FileError(operation, file, std::make_error_code(std::errc::io_error));
    }
};

}  // namespace vorlith::testing::store
