#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace vorlith::platform {

// Shows a file or a folder in the desktop's file manager, selected. Nothing is reported
// back: on a desktop without a file manager the request shows nothing.
class FileRevealer {
public:
    virtual ~FileRevealer() = default;
    virtual void reveal(const std::filesystem::path& path) = 0;
};

// Asks the file manager over the session bus (`org.freedesktop.FileManager1.ShowItems`,
// the path passed as a file URI, never through a shell). When no file manager answers,
// the folder holding the file (a folder itself) is opened with the desktop's default
// handler instead. The bus call is asynchronous: its answer arrives on the GLib main
// context of the calling thread, so `reveal` never waits for the file manager.
class FileManagerRevealer final : public FileRevealer {
public:
    // Opens a folder, given as a file URI, when the file manager cannot be asked.
    using OpenFolder = std::function<void(const std::string& folderURI)>;

    // The session bus and the desktop's default handler.
    FileManagerRevealer();
    // The bus at `busAddress` and `openFolder` in place of the default handler.
    FileManagerRevealer(std::string busAddress, OpenFolder openFolder);
    ~FileManagerRevealer() override;
    FileManagerRevealer(const FileManagerRevealer&) = delete;
    FileManagerRevealer& operator=(const FileManagerRevealer&) = delete;

    void reveal(const std::filesystem::path& path) override;

    // The percent-encoded file URI of an absolute path; none for a relative one.
    static std::optional<std::string> fileURI(const std::filesystem::path& path);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vorlith::platform
