/*
 * Builds colour attachment descriptors and works out on the CPU what a pixel becomes when drawn
 * through one. `colorAttachment` stores the format, the write mask and, when given, the four blend
 * factors; `applyBlend` reads the same fields back. Each channel goes through `factorValue` for
 * its two weights and `combine` for the operation, and the write mask then chooses between the
 * result and the old destination. The functions keep no state between calls.
 */
#include "platform/gpu/BlendMode.h"

#include <algorithm>

namespace vorlith::platform::gpu {

ColorAttachmentDescriptor colorAttachment(PixelFormat format, std::optional<BlendFactors> factors,
                                          ColorWriteMask mask) {
    ColorAttachmentDescriptor attachment;
    attachment.pixelFormat = format;
    attachment.writeMask = mask;
    // Without factors only the format and mask are set, and the blend fields keep the descriptor's
    // defaults.
    if (factors) {
        attachment.blendingEnabled = true;
        attachment.sourceRGBBlendFactor = factors->sourceRGB;
        attachment.sourceAlphaBlendFactor = factors->sourceAlpha;
        attachment.destinationRGBBlendFactor = factors->destinationRGB;
        attachment.destinationAlphaBlendFactor = factors->destinationAlpha;
    }
    return attachment;
}

namespace {

// Colour factors return the value of the channel being computed, while alpha factors read the
// alpha of the whole pixel. For the alpha channel the two therefore give the same number.
float factorValue(BlendFactor factor, const Color4& source, const Color4& destination, float sourceChannel,
                  float destinationChannel) {
    switch (factor) {
        case BlendFactor::zero: return 0;
        case BlendFactor::one: return 1;
        case BlendFactor::sourceColor: return sourceChannel;
        case BlendFactor::oneMinusSourceColor: return 1 - sourceChannel;
        case BlendFactor::sourceAlpha: return source.alpha;
        case BlendFactor::oneMinusSourceAlpha: return 1 - source.alpha;
        case BlendFactor::destinationColor: return destinationChannel;
        case BlendFactor::oneMinusDestinationColor: return 1 - destinationChannel;
        case BlendFactor::destinationAlpha: return destination.alpha;
        case BlendFactor::oneMinusDestinationAlpha: return 1 - destination.alpha;
    }
    return 0;
}

// Operand order matters for the two subtractions: with source 0.25 and destination 1, `subtract`
// gives -0.75 and `reverseSubtract` gives 0.75.
float combine(BlendOperation operation, float source, float destination) {
    switch (operation) {
        case BlendOperation::add: return source + destination;
        case BlendOperation::subtract: return source - destination;
        case BlendOperation::reverseSubtract: return destination - source;
        case BlendOperation::min: return std::min(source, destination);
        case BlendOperation::max: return std::max(source, destination);
    }
    return source;
}

}  // namespace

Color4 applyBlend(const ColorAttachmentDescriptor& attachment, const Color4& source, const Color4& destination) {
    // With blending disabled the source goes to the write mask unchanged.
    Color4 blended = source;
    if (attachment.blendingEnabled) {
        const auto channel = [&](float sourceChannel, float destinationChannel, BlendFactor sourceFactor,
                                 BlendFactor destinationFactor, BlendOperation operation) {
            // min and max ignore the factors, as on GPUs.
            if (operation == BlendOperation::min || operation == BlendOperation::max) {
                return combine(operation, sourceChannel, destinationChannel);
            }
            return combine(
                operation,
                sourceChannel * factorValue(sourceFactor, source, destination, sourceChannel, destinationChannel),
                destinationChannel *
                    factorValue(destinationFactor, source, destination, sourceChannel, destinationChannel));
        };
        // Every channel reads `source` and `destination`, never `blended`, so the order of these
        // four assignments does not matter. Red, green and blue share one pair of factors and one
        // operation; alpha has its own.
        blended.red = channel(source.red, destination.red, attachment.sourceRGBBlendFactor,
                              attachment.destinationRGBBlendFactor, attachment.rgbBlendOperation);
        blended.green = channel(source.green, destination.green, attachment.sourceRGBBlendFactor,
                                attachment.destinationRGBBlendFactor, attachment.rgbBlendOperation);
        blended.blue = channel(source.blue, destination.blue, attachment.sourceRGBBlendFactor,
                               attachment.destinationRGBBlendFactor, attachment.rgbBlendOperation);
        blended.alpha = channel(source.alpha, destination.alpha, attachment.sourceAlphaBlendFactor,
                                attachment.destinationAlphaBlendFactor, attachment.alphaBlendOperation);
    }
    const ColorWriteMask mask = attachment.writeMask;
    // A masked-out channel keeps the destination value even if blending computed another. Nothing
    // is clamped, so a sum may pass 1: source alpha 0.5 weighted by 0.5, plus destination alpha 1
    // weighted by 1, gives 1.25.
    return {writesChannel(mask, ColorWriteMask::red) ? blended.red : destination.red,
            writesChannel(mask, ColorWriteMask::green) ? blended.green : destination.green,
            writesChannel(mask, ColorWriteMask::blue) ? blended.blue : destination.blue,
            writesChannel(mask, ColorWriteMask::alpha) ? blended.alpha : destination.alpha};
}

}  // namespace vorlith::platform::gpu
