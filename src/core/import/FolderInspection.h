#pragma once

#include "core/import/FileClassifier.h"
#include "core/import/WEImportSummary.h"
#include "core/we/WEProject.h"

#include <filesystem>
#include <optional>
#include <variant>
#include <vector>

namespace vorlith {

// What a dropped folder is, and what to import from a Wallpaper Engine project. Reads the
// disk, changes nothing, never fails except where said. Any thread.
class FolderInspection {
public:
    struct Project {
        WEProject project;
        std::filesystem::path folder;
    };
    struct WorkshopProject {
        std::filesystem::path original;  // as listed in the folder
        std::filesystem::path source;    // links resolved
        WEProject project;
    };
    struct Workshop {
        std::vector<WorkshopProject> projects;
        // The folder's other visible children, which the import leaves out, each with why.
        std::vector<WEImportSummary::Skipped> leftOut;
    };
    struct Site {};
    struct Nothing {};
    using Content = std::variant<Project, Workshop, Site, Nothing>;

    struct Target {
        std::filesystem::path source;
        ImportKind kind = ImportKind::unsupported;
        std::optional<std::filesystem::path> preview;
    };

    static Content inspectFolder(const std::filesystem::path& folder);
    // The project subfolders of a workshop folder, in the file manager's order (numbers by
    // value, letter case ignored).
    static std::vector<WorkshopProject> workshopProjects(const std::filesystem::path& folder);
    // What a workshop import of `folder` leaves out: every visible child that is none of
    // `projects`, in the file manager's order, with the reason and what to do instead.
    static std::vector<WEImportSummary::Skipped> leftOutOfWorkshop(const std::filesystem::path& folder,
                                                                   const std::vector<WorkshopProject>& projects);
    static bool isProjectFolder(const WEProject& project, const std::filesystem::path& folder);
    // Throws `ImportError` with the refusal of an unsupported project or a missing target.
    static Target importTarget(const WEProject& project, const std::filesystem::path& folder);
    // The trimmed title, else the folder's last path component.
    static std::string projectName(const WEProject& project, const std::filesystem::path& folder);
    static std::optional<std::filesystem::path> previewImage(const WEProject& project,
                                                             const std::filesystem::path& folder);
    // "site/" and the entry's path inside the copied site, with links resolved; throws
    // `ImportError` when there is none or it lies outside the site.
    static std::string webEntryPath(const std::filesystem::path& site);
};

}  // namespace vorlith
