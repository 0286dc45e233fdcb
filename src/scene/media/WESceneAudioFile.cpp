/*
 * Opens sounds held in memory through the codecs module, then hands reading and seeking straight
 * to the decoder it got.
 */
#include "scene/media/WESceneAudioFile.h"

#include "scene/engine/WESceneError.h"
#include "scene/media/WESceneCodecs.h"

namespace vorlith {

std::unique_ptr<WESceneAudioFile> WESceneAudioFile::open(Bytes data, double sampleRate) {
    std::unique_ptr<WESceneSoundDecoder> decoder;
    try {
        decoder = WESceneCodecs::load().openSound(std::move(data), sampleRate);
    } catch (const WESceneError&) {
        // Only a file whose length was read gets here, so the missing codecs were reported then.
        return nullptr;
    }
    if (!decoder) return nullptr;
    // The constructor is private, so std::make_unique could not call it.
    return std::unique_ptr<WESceneAudioFile>(new WESceneAudioFile(std::move(decoder)));
}

std::optional<double> WESceneAudioFile::estimatedDuration(const Bytes& data) {
    return WESceneCodecs::load().soundDuration(data);
}

WESceneAudioFile::WESceneAudioFile(std::unique_ptr<WESceneSoundDecoder> decoder) : decoder_(std::move(decoder)) {}

// Defined here because the header just declares WESceneSoundDecoder, and destroying the unique_ptr
// needs the full type.
WESceneAudioFile::~WESceneAudioFile() = default;

std::optional<std::int64_t> WESceneAudioFile::read(std::span<float> output) { return decoder_->read(output); }

bool WESceneAudioFile::seek(std::int64_t frame) { return decoder_->seek(frame); }

}  // namespace vorlith
