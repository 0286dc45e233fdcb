/*
 * Sorts a folder into project, workshop, site or nothing, and works out what an import should take
 * from it. inspectFolder asks the most specific question first: is this a project, does it merely
 * wrap one, does it hold several, or is there just a web page. importTarget then turns a chosen
 * project into a source and a kind, and webEntryPath gives the page's path as an item stores it.
 * No state is kept, so each call reads the disk afresh and sees changes made since the last one.
 */
#include "core/import/FolderInspection.h"

#include "core/import/ImportService.h"
#include "core/import/WebEntryFinder.h"
#include "platform/base/Text.h"
#include "platform/i18n/FileNameOrder.h"
#include "platform/i18n/Localization.h"

#include <algorithm>
#include <cctype>

namespace vorlith {

namespace {

std::string noEntryText() { return tr("没有找到网页入口文件（index.html）"); }

// Comes back in whatever order the disk lists it, so callers that show the result sort it. A
// folder that cannot be read gives an empty list, and an error midway gives what was found so far.
std::vector<std::filesystem::path> visibleChildren(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> children;
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const auto name = it->path().filename().string();
        if (!name.empty() && name.front() != '.') children.push_back(it->path());
    }
    return children;
}

// Leaves out __MACOSX, so an unpacked archive holding one project and that folder still counts as
// one child.
std::size_t visibleChildCount(const std::filesystem::path& folder) {
    auto children = visibleChildren(folder);
    return static_cast<std::size_t>(std::count_if(children.begin(), children.end(),
                                                  [](const auto& child) { return child.filename() != "__MACOSX"; }));
}

std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\n\r\v\f");
    // Without this, text made of white space alone would reach substr with npos as its start and
    // throw. For "  ab " the first index is 2 and the last 3, giving a length of 2.
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\n\r\v\f") - first + 1);
}

}  // namespace

std::vector<FolderInspection::WorkshopProject> FolderInspection::workshopProjects(const std::filesystem::path& folder) {
    auto children = visibleChildren(folder);
    const platform::FileNameOrder order;
    std::stable_sort(children.begin(), children.end(), [&order](const auto& left, const auto& right) {
        return order(left.filename().string(), right.filename().string());
    });
    std::vector<WorkshopProject> projects;
    for (const auto& child : children) {
        std::error_code error;
        // Lets a link to a project folder count as a project, while a broken link is skipped. The
        // listed path is kept beside the resolved one because leftOutOfWorkshop compares listed
        // paths.
        const auto source = std::filesystem::canonical(child, error);
        if (error || !std::filesystem::is_directory(source, error)) continue;
        if (auto project = WEProject::load(source)) projects.push_back(WorkshopProject{child, source, *project});
    }
    return projects;
}

// A project file of unknown kind does not win over a usable web page: such a folder is treated as
// a site.
bool FolderInspection::isProjectFolder(const WEProject& project, const std::filesystem::path& folder) {
    return project.kind != WEProject::Kind::unknown || !WebEntryFinder::findEntry(folder);
}

FolderInspection::Content FolderInspection::inspectFolder(const std::filesystem::path& folder) {
    if (auto project = WEProject::load(folder); project && isProjectFolder(*project, folder)) {
        return Project{*project, folder};
    }
    auto projects = workshopProjects(folder);
    // One project that is the folder's only visible child is imported as if it had been dropped
    // itself. A single extra file beside it rules this out.
    if (projects.size() == 1 && visibleChildCount(folder) == 1 &&
        isProjectFolder(projects.front().project, projects.front().source)) {
        return Project{projects.front().project, projects.front().source};
    }
    const bool known = std::any_of(projects.begin(), projects.end(), [](const WorkshopProject& candidate) {
        return candidate.project.kind != WEProject::Kind::unknown;
    });
    const auto entry = WebEntryFinder::findEntry(folder);
    // Subfolders whose projects are all of unknown kind do not make a workshop; the folder then
    // counts as a site if a page is found.
    if (!known) return entry ? Content(Site{}) : Content(Nothing{});
    // Only a page directly in the folder outranks the projects. One found deeper, such as
    // 123/index.html, may well belong to a project.
    if (entry && entry->parent_path() == folder) return Site{};
    // Has to run before the next line moves the projects away, or each project would be listed as
    // left out.
    auto leftOut = leftOutOfWorkshop(folder, projects);
    return Workshop{std::move(projects), std::move(leftOut)};
}

std::vector<WEImportSummary::Skipped> FolderInspection::leftOutOfWorkshop(
    const std::filesystem::path& folder, const std::vector<WorkshopProject>& projects) {
    auto children = visibleChildren(folder);
    const platform::FileNameOrder order;
    std::stable_sort(children.begin(), children.end(), [&order](const auto& left, const auto& right) {
        return order(left.filename().string(), right.filename().string());
    });
    std::vector<WEImportSummary::Skipped> leftOut;
    for (const auto& child : children) {
        if (child.filename() == "__MACOSX") continue;
        const bool isProject = std::any_of(projects.begin(), projects.end(), [&child](const WorkshopProject& project) {
            // Compares the path as listed, since the resolved source of a linked project would not
            // match the child.
            return project.original == child;
        });
        if (isProject) continue;
        // A folder of projects imports its projects only; what else lies there can be
        // imported on its own, and the summary says so.
        std::string reason;
        switch (FileClassifier::classify(child)) {
            case ImportKind::webFolder: reason = tr("不是 Wallpaper Engine 项目；要导入它，单独选择这个文件夹"); break;
            case ImportKind::unsupported: reason = tr("不是 Wallpaper Engine 项目，也不是能导入的文件"); break;
            default: reason = tr("不是 Wallpaper Engine 项目；要导入它，单独选择这个文件"); break;
        }
        leftOut.push_back({child.filename().string(), std::move(reason)});
    }
    return leftOut;
}

std::optional<std::filesystem::path> FolderInspection::previewImage(const WEProject& project,
                                                                    const std::filesystem::path& folder) {
    if (!project.preview) return std::nullopt;
    auto file = WebEntryFinder::safeRelativeFile(*project.preview, folder);
    if (!file) return std::nullopt;
    const auto kind = FileClassifier::classify(*file);
    // A preview that is missing or is not an image is dropped quietly and does not stop the
    // import.
    if (kind != ImportKind::image && kind != ImportKind::gif) return std::nullopt;
    return file;
}

FolderInspection::Target FolderInspection::importTarget(const WEProject& project, const std::filesystem::path& folder) {
    if (auto reason = ImportService::unsupportedReason(project)) throw ImportError(*reason);
    // Scenes leave before the preview is looked up, so their target carries none.
    if (project.kind == WEProject::Kind::scene) return Target{folder, ImportKind::scenePackage, std::nullopt};
    const auto preview = previewImage(project, folder);
    if (project.kind == WEProject::Kind::web) {
        // Checks only that a page exists; the target remains the whole folder, because a page
        // needs the files around it.
        if (!WebEntryFinder::findEntry(folder)) throw ImportError(noEntryText());
        return Target{folder, ImportKind::webFolder, preview};
    }
    const auto file = project.file ? WebEntryFinder::safeRelativeFile(*project.file, folder) : std::nullopt;
    if (!file) throw ImportError(tr("没有找到项目中的视频文件"));
    std::error_code error;
    auto resolved = std::filesystem::canonical(*file, error);
    if (error) resolved = *file;
    // The project may name a link; what it resolves to must still lie in the project,
    // or a crafted project could pull any file of the user into the library.
    const auto root = std::filesystem::canonical(folder, error);
    const auto relative = resolved.lexically_relative(root);
    // The error tested here is that of resolving the folder, as that call overwrote the earlier
    // one. With root /p, /p/a/b.mp4 becomes a/b.mp4 and passes, while /q/x.mp4 becomes ../q/x.mp4
    // and is refused.
    if (error || relative.empty() || *relative.begin() == "..") throw ImportError(tr("没有找到项目中的视频文件"));
    // Judges the resolved file, so a link's own name and extension do not count.
    const auto kind = FileClassifier::classify(resolved);
    if (kind != ImportKind::video && kind != ImportKind::videoNeedsTranscode) {
        throw ImportError(ImportService::unsupportedMessage(resolved));
    }
    return Target{resolved, kind, preview};
}

std::string FolderInspection::projectName(const WEProject& project, const std::filesystem::path& folder) {
    if (project.title) {
        // A title of nothing but white space falls back to the folder name as well.
        auto title = trimmed(*project.title);
        if (!title.empty()) return title;
    }
    return FileClassifier::lastComponent(folder);
}

std::string FolderInspection::webEntryPath(const std::filesystem::path& site) {
    const auto entry = WebEntryFinder::findEntry(site);
    if (!entry) throw ImportError(noEntryText());
    std::error_code error;
    // Both paths are resolved before they are compared, otherwise a link in either one would spoil
    // the prefix test.
    const auto root = std::filesystem::canonical(site, error);
    if (error) throw ImportError(noEntryText());
    const auto page = std::filesystem::canonical(*entry, error);
    if (error) throw ImportError(noEntryText());
    // The slash keeps a sibling from matching: /a/web2/x.html does not start with /a/web/. With
    // root /a/web, the page /a/web/www/index.html gives site/www/index.html.
    const auto prefix = root.string() + "/";
    if (!page.string().starts_with(prefix)) throw ImportError(noEntryText());
    return "site/" + page.string().substr(prefix.size());
}

}  // namespace vorlith
