/*
 * Picks the page to open in a folder by trying rules from the most explicit to the vaguest,
 * listing folders as it goes. `findEntry` walks down lone wrapper folders, then settles on a
 * project file's page, an index page or a single page, and hands the subfolders to a
 * level-by-level search when none of these applies. Each listing is sorted, so the answer does not
 * depend on the order in which the disk returns names. Errors turn into "no entry" and let the
 * next rule have its turn.
 */
#include "core/import/WebEntryFinder.h"

#include "core/we/WEJSON.h"
#include "core/we/WEProject.h"
#include "platform/base/Text.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>
#include <vector>

namespace vorlith {

namespace {

// `isDirectory` follows links, so a link to a folder is walked like a folder. An entry whose
// status cannot be read counts as a file.
struct Entry {
    std::string name;
    std::filesystem::path url;
    bool isDirectory = false;
};

std::string lowercased(std::string text) {
    for (auto& c : text) c = platform::asciiLowercased(c);
    return text;
}

bool isWebExtension(const std::string& name) {
    const auto dot = name.rfind('.');
    // A dot in front marks a hidden name and not an extension, so ".html" is no page.
    if (dot == std::string::npos || dot == 0) return false;
    const auto extension = lowercased(name.substr(dot + 1));
    return extension == "html" || extension == "htm";
}

// The listed names in code-point order, without hidden names and "__MACOSX".
std::vector<Entry> visibleEntries(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    std::error_code error;
    // The error_code overloads do not throw. A folder that cannot be opened gives no names, and an
    // error on the way keeps those read so far.
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        names.push_back(it->path().filename().string());
    }
    std::sort(names.begin(), names.end());
    std::vector<Entry> entries;
    for (auto& name : names) {
        if (name.empty() || name.front() == '.' || name == "__MACOSX") continue;
        // Built before `name` is moved into the entry; the other way round the path would come
        // from an emptied string.
        auto url = folder / name;
        std::error_code statusError;
        const bool isDirectory = std::filesystem::is_directory(url, statusError);
        entries.push_back(Entry{std::move(name), std::move(url), isDirectory && !statusError});
    }
    return entries;
}

std::optional<std::filesystem::path> projectEntry(const std::filesystem::path& projectFile,
                                                  const std::filesystem::path& folder) {
    std::error_code error;
    // The size is checked before reading, so an oversized file is not loaded into memory.
    const auto size = std::filesystem::file_size(projectFile, error);
    if (error || size > WEProject::maximumFileSize) return std::nullopt;
    std::ifstream stream(projectFile, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(stream), {}};
    const auto object = WEJSON::object(bytes);
    if (!object || !object->is_object()) return std::nullopt;
    const auto file = object->find("file");
    if (file == object->end() || !file->is_string()) return std::nullopt;
    const auto text = file->get<std::string>();
    // A project may name a video or something else that is not a page. Such a file gives nothing
    // here, and the caller goes on to the index rules.
    if (!isWebExtension(std::filesystem::path(text).filename().string())) return std::nullopt;
    return WebEntryFinder::safeRelativeFile(text, folder);
}

std::optional<std::filesystem::path> shallowestIndex(std::vector<std::filesystem::path> level) {
    // Breadth first: all folders of one level are looked through before any of their subfolders.
    // The caller passes the subfolders of the chosen folder, so the first round looks one level
    // down and the fourth finds "1/2/3/4/index.html" but nothing deeper. The limit also ends a
    // walk through links that lead back up.
    for (int depth = 0; depth < WebEntryFinder::indexSearchLevels && !level.empty(); ++depth) {
        std::vector<std::filesystem::path> next;
        for (const auto& folder : level) {
            const auto entries = visibleEntries(folder);
            for (const auto& entry : entries) {
                if (!entry.isDirectory && lowercased(entry.name) == "index.html") return entry.url;
            }
            for (const auto& entry : entries) {
                if (entry.isDirectory) next.push_back(entry.url);
            }
        }
        level = std::move(next);
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> WebEntryFinder::safeRelativeFile(const std::string& text,
                                                                      const std::filesystem::path& folder) {
    std::filesystem::path result = folder;
    bool any = false;
    std::size_t start = 0;
    // `<=` lets the text after a final slash count as an empty component. The last step sets
    // `start` to size + 1 and ends the loop. "./www//main.html" becomes "www/main.html", and a
    // leading slash is dropped like any empty component.
    while (start <= text.size()) {
        auto end = text.find('/', start);
        if (end == std::string::npos) end = text.size();
        const auto component = text.substr(start, end - start);
        start = end + 1;
        if (component.empty() || component == ".") continue;
        // Refused wherever it stands, even in "a/../b", which would stay inside the folder.
        if (component == "..") return std::nullopt;
        result /= component;
        any = true;
    }
    if (!any) return std::nullopt;
    std::error_code error;
    // `status` follows links, so a link whose target is gone counts as missing.
    const auto status = std::filesystem::status(result, error);
    if (error || !std::filesystem::exists(status) || std::filesystem::is_directory(status)) return std::nullopt;
    return result;
}

std::optional<std::filesystem::path> WebEntryFinder::findEntry(const std::filesystem::path& folder) {
    // A chain of lone wrapper folders is walked in a loop: its length comes from the disk.
    auto current = folder;
    std::set<std::filesystem::path> visited;
    for (;;) {
        // A wrapper that links back up the chain would otherwise be walked for ever.
        std::error_code error;
        // The canonical path is compared because a walk through a link spells the same folder
        // differently each time, as in "a" and "a/loop/a".
        if (!visited.insert(std::filesystem::canonical(current, error)).second) return std::nullopt;
        const auto entries = visibleEntries(current);
        // These point into `entries`, which must stay unchanged while they are in use.
        std::vector<const Entry*> files;
        std::vector<const Entry*> directories;
        for (const auto& entry : entries) (entry.isDirectory ? directories : files).push_back(&entry);
        for (const auto* file : files) {
            if (lowercased(file->name) != "project.json") continue;
            if (auto entry = projectEntry(file->url, current)) return entry;
            // One project file is tried. If it names no usable page, the index rules below take
            // over.
            break;
        }
        // The index name is the outer loop so that "index.html" wins over "index.htm" wherever
        // they sort: "INDEX.HTM" comes before "Index.html" in the listing.
        for (const char* index : {"index.html", "index.htm"}) {
            for (const auto* file : files) {
                if (lowercased(file->name) == index) return file->url;
            }
        }
        // One visible file is enough to stop the descent, whatever it is; hidden names were
        // dropped earlier and do not count.
        if (files.empty() && directories.size() == 1) {
            current = directories.front()->url;
            continue;
        }
        const Entry* onlyPage = nullptr;
        int pages = 0;
        for (const auto* file : files) {
            if (isWebExtension(file->name)) {
                onlyPage = file;
                ++pages;
            }
        }
        // Two or more pages leave no way to choose, so the search below decides. Without
        // subfolders it gets an empty level and returns nothing.
        if (pages == 1) return onlyPage->url;
        std::vector<std::filesystem::path> level;
        for (const auto* directory : directories) level.push_back(directory->url);
        return shallowestIndex(std::move(level));
    }
}

}  // namespace vorlith
