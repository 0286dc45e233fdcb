#include "testing/GreyVideos.h"

#include <spawn.h>
#include <sys/wait.h>
#include <cmath>
#include <string>
#include <vector>

extern char** environ;

namespace vorlith::testing {

bool runFFmpeg(std::vector<std::string> arguments) {
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t child = 0;
    if (posix_spawnp(&child, "ffmpeg", nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    if (waitpid(child, &status, 0) != child) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool makeGreyVideo(const std::filesystem::path& file, const GreyVideo& video) {
    const std::string size = std::to_string(video.width) + "x" + std::to_string(video.height);
    const std::string seconds = std::to_string(video.seconds);
    std::string filter = "geq=lum='16+7*N':cb=128:cr=128";
    if (video.rotated) filter += ",drawbox=x=0:y=0:w=iw:h=ih/2:color=white:t=fill";
    if (!video.frameTimes.empty()) filter += ",setpts='(" + video.frameTimes + ")/TB'";
    std::vector<std::string> arguments = {
        "ffmpeg", "-v",    "error", "-y",
        "-f",     "lavfi", "-i",    "color=black:s=" + size + ":r=" + video.frameRate + ":d=" + seconds};
    if (video.withAudio) {
        arguments.insert(arguments.end(), {"-f", "lavfi", "-i", "sine=frequency=440:duration=" + seconds});
    }
    arguments.insert(arguments.end(),
                     {"-vf", filter, "-c:v", "libx264", "-qp", "0", "-pix_fmt", "yuv420p", "-g", "10"});
    if (!video.frameTimes.empty()) arguments.insert(arguments.end(), {"-fps_mode", "passthrough"});
    if (video.withAudio) arguments.insert(arguments.end(), {"-c:a", "aac", "-shortest"});
    // An encode drops the rotation tag; a copy of the streams keeps it.
    const std::filesystem::path encoded = video.rotated ? std::filesystem::path(file.string() + ".unturned.mp4") : file;
    arguments.push_back(encoded.string());
    if (!runFFmpeg(std::move(arguments))) return false;
    if (video.rotated) {
        const bool turned = runFFmpeg({"ffmpeg", "-v", "error", "-y", "-i", encoded.string(), "-c", "copy",
                                       "-metadata:s:v:0", "rotate=90", file.string()});
        std::filesystem::remove(encoded);
        if (!turned) return false;
    }
    return std::filesystem::exists(file);
}

int greyIndex(std::uint8_t red) {
    // Limited-range luma back from full-range RGB: Y = 16 + R · 219 / 255.
    const double luma = 16 + red * 219.0 / 255.0;
    const double index = (luma - 16) / 7;
    const double nearest = std::round(index);
    // Conversion to RGB may be a few steps off; the greys are 7 luma steps apart.
    return std::abs(index - nearest) < 0.45 ? static_cast<int>(nearest) : -1;
}

}  // namespace vorlith::testing
