/*
 * Draws on the processor with compiled shader programs: drawAll locks the batch's textures,
 * prepareDraw shades each draw's vertices and sets up its triangles, and shadeTiles runs the
 * fragments over screen tiles in parallel. A vorlith_abi::Draw carries raw pointers to buffers,
 * texture levels, tables and the target's bytes, so their owners must outlive the last program
 * run. Workers leave the first nonzero status in an atomic, and the calling thread turns it into
 * an ExecutionError naming the pipeline. libraryMade and pipelineMade hand ShaderPrograms the same
 * source text that prepareDraw later waits for.
 */
#include "platform/gpu/ShaderDrawExecutor.h"

#include "platform/gpu/GpuError.h"
#include "platform/gpu/PixelFormat.h"
#include "platform/gpu/TriangleSetup.h"

#include <sched.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <numeric>
#include <optional>
#include <span>
#include <unordered_map>

namespace vorlith::platform::gpu {
namespace {

// Blocks of a draw's vertex outputs, aligned for any vector a program declares.
constexpr std::size_t outputAlignment = 16;
// Vertices shaded per work item.
constexpr std::size_t verticesPerItem = 256;
// A draw shading more vertices than this (over all instances) fails rather than asking
// for gigabytes: no scene draws that many at once.
constexpr std::uint64_t maxShadedVertices = std::uint64_t{1} << 24;

// Rounds up to a multiple of outputAlignment and never gives 0: sizes 0 and 16 both give 16, and
// 17 gives 32.
std::size_t alignedSize(std::size_t size) {
    return (std::max<std::size_t>(size, 1) + outputAlignment - 1) / outputAlignment * outputAlignment;
}

// Both tables are indexed by an 8-bit sRGB code. toLinear gives the code's linear value;
// thresholds gives the smallest linear value that encodes to it, so encoding can be a search
// instead of a power function.
struct SrgbTables {
    std::array<float, 256> toLinear;
    std::array<float, 256> thresholds;
};

// Built on first use, which the language makes thread-safe for a static local, and kept until the
// process ends, so draws may hold raw pointers into the tables.
const SrgbTables& srgbTables() {
    static const SrgbTables tables = [] {
        SrgbTables made{};
        for (int code = 0; code < 256; ++code) {
            made.toLinear[code] = linearFromSrgb(static_cast<float>(code) / 255.0f);
            // Code k begins where the encoded value rounds to k.
            made.thresholds[code] = code == 0 ? 0.0f : linearFromSrgb((static_cast<float>(code) - 0.5f) / 255.0f);
        }
        return made;
    }();
    return tables;
}

// Programs reach this and decodeTargetPixel through the function pointers in draw->target, hence
// the plain int for the format. The format must be one pixelFormatInfo knows, as its result is
// dereferenced unchecked, and pixel must have room for one block of it.
void encodeTargetPixel(int format, const float* rgba, unsigned char* pixel) {
    const auto pixelFormat = static_cast<PixelFormat>(format);
    encodePixel(pixelFormat, {rgba[0], rgba[1], rgba[2], rgba[3]},
                std::span(pixel, pixelFormatInfo(pixelFormat)->bytesPerBlock));
}

void decodeTargetPixel(int format, const unsigned char* pixel, float* rgba) {
    const auto pixelFormat = static_cast<PixelFormat>(format);
    const Color4 colour = decodePixel(pixelFormat, std::span(pixel, pixelFormatInfo(pixelFormat)->bytesPerBlock));
    rgba[0] = colour.red;
    rgba[1] = colour.green;
    rgba[2] = colour.blue;
    rgba[3] = colour.alpha;
}

// Words a nonzero status as the end of a sentence: callers put it after "the draw failed: ". A
// status without a case of its own is still reported by number.
std::string statusText(int status) {
    switch (status) {
        case vorlith_abi::cancelled: return "it ran past the draw's time limit";
        case vorlith_abi::indexOutOfRange: return "its shader indexed an array out of range";
        case vorlith_abi::divisionByZero: return "its shader divided an integer by zero";
        case vorlith_abi::callsTooDeep: return "its shader nested calls too deeply (recursion?)";
        case vorlith_abi::bufferTooShort: return "a buffer it reads is shorter than its shader's structure";
        case vorlith_abi::vertexOutOfRange: return "a vertex fetch reached past the end of its vertex buffer";
        default: return "its shader stopped with status " + std::to_string(status);
    }
}

std::string pipelineName(const RenderPipelineDescriptor& descriptor) {
    return descriptor.label.empty() ? std::string("(unlabelled)") : descriptor.label;
}

// The textures a batch of draws binds, locked for the batch: all at once and in object
// order, as the device's copies take two locks.
class TextureLocks {
public:
    // Vertex and fragment bindings of all the calls are gathered first, so one ordering covers the
    // whole batch. Null bindings are skipped.
    explicit TextureLocks(std::span<const DrawCall* const> calls) {
        std::vector<Texture*> textures;
        for (const DrawCall* call : calls) {
            for (const StageBindings* stage : {&call->vertex, &call->fragment}) {
                for (const auto& [index, texture] : stage->textures) {
                    if (texture) textures.push_back(texture.get());
                }
            }
        }
        // Sorting by object id also brings equal pointers together, which std::unique needs; a
        // texture bound by several draws or stages is then locked once.
        std::ranges::sort(textures, {}, [](const Texture* texture) { return texture->objectId(); });
        textures.erase(std::unique(textures.begin(), textures.end()), textures.end());
        for (Texture* texture : textures) {
            locks_.push_back(std::make_unique<Texture::LockedLevels>(texture->lockLevels()));
            levels_[texture] = &locks_.back()->levels;
        }
    }

    // Only textures bound by the batch's calls are known here; at() throws std::out_of_range for
    // another one.
    const std::vector<std::vector<std::uint8_t>>& levels(const Texture* texture) const { return *levels_.at(texture); }

private:
    // Held through pointers so that each LockedLevels keeps its address while the vector grows,
    // since levels_ points into them.
    std::vector<std::unique_ptr<Texture::LockedLevels>> locks_;
    std::unordered_map<const Texture*, std::vector<std::vector<std::uint8_t>>*> levels_;
};

// What a draw binds, made into the program's view, with the copies it needs.
class Bindings {
public:
    // Fills both stages at once. The view then points into the bound buffers, the locked texture
    // levels and copies_, so this object and the locks must stay until the draw's last program has
    // run.
    Bindings(const DrawCall& call, vorlith_abi::Draw& draw, const TextureLocks& locks) : locks_(locks) {
        fill(call.vertex, draw.vertexStage);
        fill(call.fragment, draw.fragmentStage);
    }

private:
    void fill(const StageBindings& stage, vorlith_abi::Stage& view) {
        for (const auto& [index, binding] : stage.buffers) {
            // An index past the program's table is passed over, so the write below stays inside
            // view.buffers.
            if (index >= vorlith_abi::maxBuffers) continue;
            const std::uint8_t* bytes =
                binding.isInline() ? binding.bytes.data() : binding.buffer->contents().data() + binding.offset;
            const std::uint64_t length = binding.availableLength();
            // Programs read buffers as their structures, which may hold aligned vectors.
            if (reinterpret_cast<std::uintptr_t>(bytes) % outputAlignment != 0) {
                // A binding whose bytes start at an address ending in 4, say, is copied to a fresh
                // block. alignedSize gives that block at least 16 bytes even when the length is 0.
                auto& copy = copies_.emplace_back(std::make_unique<std::uint8_t[]>(alignedSize(length)));
                std::memcpy(copy.get(), bytes, length);
                bytes = copy.get();
            }
            // The length is the binding's own, not the copy's rounded-up size, so a program's
            // length check gives the same answer with or without a copy.
            view.buffers[index] = {bytes, length};
        }
        const SrgbTables& tables = srgbTables();
        for (const auto& [index, texture] : stage.textures) {
            if (index >= vorlith_abi::maxTextures || !texture) continue;
            vorlith_abi::Texture& t = view.textures[index];
            const auto& levels = locks_.levels(texture.get());
            // Levels beyond the sixteenth are left out, and the loop below fills just the levels
            // counted here.
            t.levelCount = static_cast<int>(std::min<std::size_t>(levels.size(), 16));
            for (int level = 0; level < t.levelCount; ++level) t.levels[level] = levels[level].data();
            t.width = static_cast<int>(texture->width());
            t.height = static_cast<int>(texture->height());
            t.format = static_cast<int>(texture->pixelFormat());
            t.srgbToLinear = tables.toLinear.data();
            // Sizes kept ready as floats, with the last texel's coordinates after them: a 256 by
            // 128 texture gives 256, 128, 255 and 127.
            t.sizes[0] = static_cast<float>(t.width);
            t.sizes[1] = static_cast<float>(t.height);
            t.sizes[2] = static_cast<float>(t.width - 1);
            t.sizes[3] = static_cast<float>(t.height - 1);
        }
        for (const auto& [index, sampler] : stage.samplers) {
            if (index >= vorlith_abi::maxSamplers || !sampler) continue;
            const SamplerDescriptor& d = sampler->descriptor();
            // The values go in by position, so their order must match the field order of the
            // program's sampler structure.
            view.samplers[index] = {static_cast<int>(d.minFilter), static_cast<int>(d.magFilter),
                                    static_cast<int>(d.mipFilter), static_cast<int>(d.sAddressMode),
                                    static_cast<int>(d.tAddressMode)};
        }
    }

    const TextureLocks& locks_;
    // Owns the realigned copies that view.buffers points to; each is a separate allocation, so
    // adding one does not move the others.
    std::vector<std::unique_ptr<std::uint8_t[]>> copies_;
};

// The processors the process may run on, which may be fewer than the machine's.
unsigned processorsOfTheProcess() {
    // A process pinned to 2 of 64 processors gets 2. If the call fails, as it can when the machine
    // has more processors than a cpu_set_t holds, the hardware count is used, raised to 1 because
    // the standard lets it be 0.
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0 && CPU_COUNT(&set) > 0)
        return static_cast<unsigned>(CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
}

// Gives one id per vertex in draw order, repeats included. Without indices, a start of 6 and a
// count of 3 give 6, 7 and 8. prepareDraw checks the count first, which bounds this allocation.
std::vector<std::uint32_t> vertexIds(const DrawCall& call) {
    std::vector<std::uint32_t> ids;
    if (!call.indexed) {
        ids.resize(call.vertexCount);
        std::iota(ids.begin(), ids.end(), static_cast<std::uint32_t>(call.vertexStart));
        return ids;
    }
    const IndexedDraw& indexed = *call.indexed;
    const std::span<const std::uint8_t> bytes = indexed.indexBuffer->contents();
    const std::uint64_t size = indexed.indexType == IndexType::uint32 ? 4 : 2;
    // Checked when recorded; the buffer's length cannot have changed since.
    ids.resize(indexed.indexCount);
    for (std::uint64_t i = 0; i < indexed.indexCount; ++i) {
        // Copied with memcpy because the offset need not leave the index aligned for its type;
        // 16-bit indices are widened to 32 bits.
        const std::uint8_t* at = bytes.data() + indexed.indexBufferOffset + i * size;
        if (size == 4) {
            std::memcpy(&ids[i], at, 4);
        } else {
            std::uint16_t value = 0;
            std::memcpy(&value, at, 2);
            ids[i] = value;
        }
    }
    return ids;
}

}  // namespace

// One ShaderPrograms for the process, shared by the executors whose options bring none.
std::shared_ptr<ShaderPrograms> ShaderDrawExecutor::defaultPrograms() {
    static const std::shared_ptr<ShaderPrograms> programs = std::make_shared<ShaderPrograms>();
    return programs;
}

// The thread count is read from options_, as the parameter has been moved from by then. Members
// are initialised in declaration order, so options_ must stay declared before workers_.
ShaderDrawExecutor::ShaderDrawExecutor(Options options)
    : options_(std::move(options)),
      workers_(options_.threadCount != 0 ? options_.threadCount : processorsOfTheProcess()) {
    if (!options_.programs) options_.programs = defaultPrograms();
}

ShaderDrawExecutor::~ShaderDrawExecutor() = default;

void ShaderDrawExecutor::libraryMade(std::string_view source) { options_.programs->start(source); }

// Finds pipeline errors when the pipeline is made and not at its first draw: it waits for the
// library, looks up both functions and compares the sizes of the record passed between them. The
// errors thrown inside the try block are caught below to gain the pipeline's name.
void ShaderDrawExecutor::pipelineMade(const RenderPipelineDescriptor& descriptor) {
    const std::string name = pipelineName(descriptor);
    try {
        const auto library = options_.programs->wait(descriptor.vertexFunction->library().source());
        const auto vertex = library->vertexFunction(descriptor.vertexFunction->name());
        // With a vertex function alone there is no library pairing or stage-in to check.
        if (!descriptor.fragmentFunction) return;
        // Two library objects with the same source count as one, since programs are looked up by
        // source text; the address comparison merely saves comparing the text.
        if (&descriptor.fragmentFunction->library() != &descriptor.vertexFunction->library() &&
            descriptor.fragmentFunction->library().source() != descriptor.vertexFunction->library().source()) {
            throw PipelineError(
                "its vertex and fragment functions come from different libraries, which the software "
                "device cannot link");
        }
        const auto fragment = library->fragmentFunction(descriptor.fragmentFunction->name());
        // A fragment function without stage-in takes an empty record of size 1.
        if (fragment.inputSize != 1 && fragment.inputSize != vertex.outputSize) {
            throw PipelineError("the fragment function's stage-in is not what the vertex function returns");
        }
    } catch (const LibraryError& error) {
        throw PipelineError("pipeline " + name + ": its library does not build: " + error.what());
    } catch (const PipelineError& error) {
        throw PipelineError("pipeline " + name + ": " + error.what());
    }
}

namespace {

// A draw made ready for its screen tiles: its program's view, shaded vertices and
// triangles, and what keeps them alive.
struct PreparedDraw {
    std::string name;
    // Keeps the compiled code loaded for fragment and for the lerp function that setup uses.
    // Members are destroyed in reverse order, so it goes after both.
    std::shared_ptr<const CompiledLibrary> library;
    CompiledLibrary::FragmentFunction fragment;
    // On the heap, so the address given to the programs stays the same when the PreparedDraw is
    // moved into the batch's vector.
    std::unique_ptr<vorlith_abi::Draw> draw;
    std::unique_ptr<Bindings> bindings;
    // One position and one output block per slot, a slot being one distinct vertex of one
    // instance.
    std::vector<std::array<float, 4>> positions;
    // Freed with std::free because the block comes from std::aligned_alloc.
    std::unique_ptr<std::uint8_t[], decltype(&std::free)> outputs{nullptr, &std::free};
    // Owns the outputs of vertices that clipping made.
    std::unique_ptr<TriangleSetup> setup;
    std::vector<vorlith_abi::Triangle> triangles;
};

// Shades the draw's vertices and sets up its triangles; nothing when it draws nothing.
std::optional<PreparedDraw> prepareDraw(const ShaderDrawExecutor::Options& options, TileWorkers& workers,
                                        const DrawCall& call, const Texture& target,
                                        std::vector<std::uint8_t>& levelZero, const TextureLocks& locks,
                                        std::atomic<int>& cancelled) {
    // The steps depend on each other: find the functions, fill the program's view, shade the
    // distinct vertices on the workers, then build triangles on this thread. Fragments wait for
    // shadeTiles.
    const RenderPipelineDescriptor& descriptor = call.pipeline->descriptor();
    PreparedDraw ready;
    ready.name = pipelineName(descriptor);
    const std::string& name = ready.name;
    if (!descriptor.fragmentFunction) return std::nullopt;  // nothing to write without depth
    if (call.primitive != PrimitiveType::triangle && call.primitive != PrimitiveType::triangleStrip)
        return std::nullopt;
    CompiledLibrary::VertexFunction vertex;
    try {
        ready.library = options.programs->wait(descriptor.vertexFunction->library().source());
        vertex = ready.library->vertexFunction(descriptor.vertexFunction->name());
        ready.fragment = ready.library->fragmentFunction(descriptor.fragmentFunction->name());
    } catch (const GpuError& error) {
        throw ExecutionError("pipeline " + name + ": " + error.what());
    }

    ready.draw = std::make_unique<vorlith_abi::Draw>();
    vorlith_abi::Draw* const draw = ready.draw.get();
    ready.bindings = std::make_unique<Bindings>(call, *draw, locks);
    if (descriptor.vertexDescriptor) {
        for (const auto& [index, attribute] : descriptor.vertexDescriptor->attributes) {
            // Attributes and layouts with an index past the program's tables are passed over, as
            // in Bindings.
            if (index < vorlith_abi::maxAttributes) {
                draw->attributes[index] = {static_cast<int>(attribute.format), attribute.offset, attribute.bufferIndex};
            }
        }
        for (const auto& [index, layout] : descriptor.vertexDescriptor->layouts) {
            if (index < vorlith_abi::maxBuffers) {
                draw->layouts[index] = {layout.stride, static_cast<int>(layout.stepFunction), layout.stepRate};
            }
        }
    }
    const ColorAttachmentDescriptor& attachment = descriptor.colorAttachment;
    // Filled by position, so the order here must follow the fields of the program's blend
    // structure; the enums travel as plain ints.
    draw->blend = {attachment.blendingEnabled ? 1 : 0,
                   static_cast<int>(attachment.rgbBlendOperation),
                   static_cast<int>(attachment.alphaBlendOperation),
                   static_cast<int>(attachment.sourceRGBBlendFactor),
                   static_cast<int>(attachment.sourceAlphaBlendFactor),
                   static_cast<int>(attachment.destinationRGBBlendFactor),
                   static_cast<int>(attachment.destinationAlphaBlendFactor),
                   static_cast<int>(attachment.writeMask)};
    // Holds a raw pointer into levelZero, which must not be resized until shadeTiles has finished
    // with this draw.
    draw->target = {levelZero.data(),
                    static_cast<int>(target.width()),
                    static_cast<int>(target.height()),
                    static_cast<int>(target.pixelFormat()),
                    bytesPerRow(target.pixelFormat(), target.width()),
                    encodeTargetPixel,
                    decodeTargetPixel};
    draw->srgbThresholds = srgbTables().thresholds.data();
    draw->srgbToLinear = srgbTables().toLinear.data();
    // Programs see the batch's flag as a plain int. The assertion below holds the atomic to the
    // size of an int with no hidden lock, which this view depends on.
    draw->cancelled = reinterpret_cast<const volatile int*>(&cancelled);
    static_assert(sizeof(std::atomic<int>) == sizeof(int) && std::atomic<int>::is_always_lock_free);
    draw->alarm = reinterpret_cast<const volatile int*>(&TileWorkers::cancelling());

    // This deadline is for the vertex stage; shadeTiles sets a new one for the fragments.
    const auto deadline = std::chrono::steady_clock::now() + options.drawTimeLimit;
    std::atomic<int> failure{0};
    const auto fail = [&](const std::string& reason) -> void {
        throw ExecutionError("pipeline " + name + ": the draw failed: " + reason);
    };
    // Time is checked first, so a draw stopped at its deadline is reported with the limit in
    // milliseconds and not with whatever status its shaders returned on being stopped.
    const auto check = [&](bool inTime) {
        if (!inTime) {
            fail("it ran past its time limit of " + std::to_string(options.drawTimeLimit.count()) + " ms");
        }
        if (const int status = failure.load(); status != 0) fail(statusText(status));
    };

    // Vertices: each distinct one shaded once per instance.
    const std::uint64_t count = call.indexed ? call.indexed->indexCount : call.vertexCount;
    // Dividing avoids the overflow that count times instanceCount could cause: 3 vertices allow
    // 16777216 / 3 = 5592405 instances. The max avoids dividing by zero for an empty draw.
    if (count > maxShadedVertices || call.instanceCount > maxShadedVertices / std::max<std::uint64_t>(count, 1)) {
        fail("it asks for " + std::to_string(count) + " vertices in " + std::to_string(call.instanceCount) +
             " instances, more than the software device shades in one draw");
    }
    const std::vector<std::uint32_t> ids = vertexIds(call);
    // Indices 0 1 2 2 1 3 hold 4 distinct vertices, so 3 instances need 12 slots, not 18. The
    // sorted order also serves the binary search below.
    std::vector<std::uint32_t> distinct = ids;
    std::ranges::sort(distinct);
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    const std::size_t stride = alignedSize(vertex.outputSize);
    const std::size_t perInstance = distinct.size();
    const std::size_t instances = call.instanceCount;
    const std::size_t total = perInstance * instances;
    std::vector<std::array<float, 4>>& positions = ready.positions;
    positions.resize(total);
    auto& outputs = ready.outputs;
    // std::aligned_alloc wants a size that is a multiple of the alignment, which any multiple of
    // stride is; the max covers a draw with no vertices.
    outputs.reset(static_cast<std::uint8_t*>(
        std::aligned_alloc(outputAlignment, std::max<std::size_t>(total * stride, outputAlignment))));
    if (!outputs) fail("no memory for its vertices");
    const std::function<void(std::size_t)> shadeVertices = [&](std::size_t item) {
        // With 600 slots there are 3 items, covering 0 to 255, 256 to 511 and 512 to 599. Each
        // slot belongs to one item, so positions and outputs are written without a lock.
        const std::size_t end = std::min(total, (item + 1) * verticesPerItem);
        for (std::size_t slot = item * verticesPerItem; slot < end && failure.load(std::memory_order_relaxed) == 0;
             ++slot) {
            // Slots run instance by instance: with 4 distinct vertices, slot 9 is instance 2 and
            // the vertex distinct[1]. When perInstance is 0 there are no items, so this never
            // divides by zero.
            const auto instance = static_cast<unsigned>(slot / perInstance);
            const int status = vertex.run(draw, distinct[slot % perInstance], instance, positions[slot].data(),
                                          outputs.get() + slot * stride);
            if (status != 0) {
                int expected = 0;
                // Only the first failure is kept; the other items see it before their next vertex
                // and stop.
                failure.compare_exchange_strong(expected, status);
            }
        }
    };
    // No triangle may be set up before this check, as a failed or cancelled run leaves slots
    // unshaded.
    check(workers.run((total + verticesPerItem - 1) / verticesPerItem, shadeVertices, deadline, cancelled));

    // Triangles, in draw order.
    ready.setup = std::make_unique<TriangleSetup>(
        TriangleSetup::Options{.viewport = call.viewport.value_or(Viewport{0, 0, static_cast<double>(target.width()),
                                                                           static_cast<double>(target.height()), 0, 1}),
                               .scissor = call.scissor.value_or(ScissorRect{0, 0, target.width(), target.height()}),
                               .frontFacing = call.frontFacing,
                               .cullMode = call.cullMode,
                               .lerp = vertex.lerp,
                               .outputSize = vertex.outputSize});
    TriangleSetup& setup = *ready.setup;
    std::vector<vorlith_abi::Triangle>& triangles = ready.triangles;
    const auto shaded = [&](std::size_t instance, std::size_t index) {
        // The search always hits, since distinct holds each id in ids. With distinct 5, 9 and 12,
        // id 9 is at position 1, and in instance 2 its slot is 2 * 3 + 1 = 7.
        const std::size_t position =
            static_cast<std::size_t>(std::ranges::lower_bound(distinct, ids[index]) - distinct.begin());
        const std::size_t slot = instance * perInstance + position;
        return ShadedVertex{positions[slot], outputs.get() + slot * stride};
    };
    // All of an instance's triangles come before the next instance's; shadeTiles keeps this order,
    // which blending depends on.
    for (std::size_t instance = 0; instance < instances; ++instance) {
        if (call.primitive == PrimitiveType::triangle) {
            // Leftover vertices that make no whole triangle are ignored: 7 ids give 2 triangles.
            for (std::size_t i = 0; i + 2 < ids.size(); i += 3) {
                setup.add(shaded(instance, i), shaded(instance, i + 1), shaded(instance, i + 2), triangles);
            }
        } else {
            // Odd triangles of a strip swap their first two vertices, keeping the winding.
            for (std::size_t i = 0; i + 2 < ids.size(); ++i) {
                // Vertices 0 to 4 give the triangles 0 1 2, then 2 1 3, then 2 3 4.
                const std::size_t first = i % 2 == 0 ? i : i + 1;
                const std::size_t second = i % 2 == 0 ? i + 1 : i;
                setup.add(shaded(instance, first), shaded(instance, second), shaded(instance, i + 2), triangles);
            }
        }
    }
    // An empty draw ends here, as does one whose triangles setup all dropped.
    if (triangles.empty()) return std::nullopt;
    return ready;
}

// Runs the prepared draws' fragments over the screen tiles they touch, each tile taking
// the draws one after the other, so that it stays in the processor's cache throughout.
void shadeTiles(const ShaderDrawExecutor::Options& options, TileWorkers& workers,
                std::span<const PreparedDraw> prepared, const Texture& target, std::atomic<int>& cancelled) {
    if (prepared.empty()) return;
    // Tiles, each with the triangles that touch it, draw after draw, in order.
    const int tileWidth = std::max(8, options.tileWidth);
    const int tileHeight = std::max(8, options.tileHeight);
    // Rounded up so that a partial tile covers the remainder: 1080 rows in tiles of 64 make 17,
    // the last one 56 high.
    const int columns = (static_cast<int>(target.width()) + tileWidth - 1) / tileWidth;
    const int rows = (static_cast<int>(target.height()) + tileHeight - 1) / tileHeight;
    // Indices into prepared and into that draw's triangles, not pointers, which keeps an entry at
    // 8 bytes.
    struct Entry {
        std::uint32_t draw;
        std::uint32_t triangle;
    };
    std::vector<std::vector<Entry>> bins(static_cast<std::size_t>(columns) * rows);
    for (std::uint32_t d = 0; d < prepared.size(); ++d) {
        const std::vector<vorlith_abi::Triangle>& triangles = prepared[d].triangles;
        for (std::uint32_t t = 0; t < triangles.size(); ++t) {
            const vorlith_abi::Triangle& triangle = triangles[t];
            // Bounds end one past the last pixel, hence the minus 1: with tiles 64 high, rows 60
            // to 64 touch tile 0 alone, and 60 to 65 touch tiles 0 and 1. The bounds must lie
            // inside the target, or the index below leaves bins.
            for (int row = triangle.minY / tileHeight; row <= (triangle.maxY - 1) / tileHeight; ++row) {
                for (int column = triangle.minX / tileWidth; column <= (triangle.maxX - 1) / tileWidth; ++column) {
                    bins[static_cast<std::size_t>(row) * columns + column].push_back({d, t});
                }
            }
        }
    }
    // Workers are handed only tiles with something to draw, so an item number is an index into
    // busy, not a tile number.
    std::vector<std::size_t> busy;
    for (std::size_t tile = 0; tile < bins.size(); ++tile) {
        if (!bins[tile].empty()) busy.push_back(tile);
    }
    // The draw each busy tile is at, to name the one that ran out of time.
    std::vector<std::atomic<std::uint32_t>> at(busy.size());
    // prepared.size() marks a tile that is in no draw, whether not yet begun or finished.
    for (auto& draw : at) draw.store(static_cast<std::uint32_t>(prepared.size()), std::memory_order_relaxed);
    std::atomic<int> failure{0};
    std::atomic<std::uint32_t> failedDraw{0};
    const std::function<void(std::size_t)> shadeTile = [&](std::size_t item) {
        const std::size_t tile = busy[item];
        const int column = static_cast<int>(tile % columns);
        const int row = static_cast<int>(tile / columns);
        // Tiles at the right and bottom edges are cut to the target: at 100 pixels wide, the
        // second tile of 64 spans 64 to 100. Rectangles do not overlap, so workers write different
        // pixels of the target.
        const vorlith_abi::Rect rect{column * tileWidth, row * tileHeight,
                                     std::min((column + 1) * tileWidth, static_cast<int>(target.width())),
                                     std::min((row + 1) * tileHeight, static_cast<int>(target.height()))};
        for (const Entry& entry : bins[tile]) {
            if (failure.load(std::memory_order_relaxed) != 0) return;
            at[item].store(entry.draw, std::memory_order_relaxed);
            const PreparedDraw& draw = prepared[entry.draw];
            // A triangle touching four tiles is run four times, each time limited to that tile's
            // rectangle.
            const int status = draw.fragment.run(draw.draw.get(), &draw.triangles[entry.triangle], &rect);
            if (status != 0) {
                int expected = 0;
                // Only the thread that set the status stores the draw, so the two belong together
                // when they are read after the run.
                if (failure.compare_exchange_strong(expected, status)) failedDraw.store(entry.draw);
                return;
            }
        }
        // Reached only when the whole bin is done; a tile that stops early keeps its draw's
        // number, which the search for the late draw uses.
        at[item].store(static_cast<std::uint32_t>(prepared.size()), std::memory_order_relaxed);
    };
    // Each draw has its own time limit.
    const auto deadline =
        std::chrono::steady_clock::now() + options.drawTimeLimit * static_cast<std::int64_t>(prepared.size());
    // The limits are pooled into one deadline: 3 draws of 2000 ms get 6000 ms together, however
    // they split it.
    const bool inTime = workers.run(busy.size(), shadeTile, deadline, cancelled);
    const auto fail = [&](std::uint32_t draw, const std::string& reason) {
        throw ExecutionError("pipeline " + prepared[draw].name + ": the draw failed: " + reason);
    };
    if (!inTime) {
        // Names the earliest draw a tile was still in: of 3 draws, with tiles at 2, 1 and 3
        // (done), it is 1. Starting from the last draw keeps the index valid when every tile shows
        // the done mark.
        auto late = static_cast<std::uint32_t>(prepared.size() - 1);
        for (const auto& draw : at) late = std::min(late, draw.load());
        fail(late, "it ran past its time limit of " + std::to_string(options.drawTimeLimit.count()) + " ms");
    }
    if (const int status = failure.load(); status != 0) fail(failedDraw.load(), statusText(status));
}

}  // namespace

void ShaderDrawExecutor::draw(const DrawCall& call, const Texture& target, std::vector<std::uint8_t>& levelZero) {
    // A batch of one never takes the one-by-one branch of drawAll, so the two methods cannot call
    // each other without end.
    const DrawCall* const calls[] = {&call};
    drawAll(calls, target, levelZero);
}

void ShaderDrawExecutor::drawAll(std::span<const DrawCall* const> calls, const Texture& target,
                                 std::vector<std::uint8_t>& levelZero) {
    // A draw that reads its own target must find the draws before it finished everywhere.
    const auto readsTarget = [&](const DrawCall* call) {
        return std::ranges::any_of(std::array{&call->vertex, &call->fragment}, [&](const StageBindings* stage) {
            return std::ranges::any_of(stage->textures,
                                       [&](const auto& bound) { return bound.second.get() == &target; });
        });
    };
    if (calls.size() > 1 && std::ranges::any_of(calls, readsTarget)) {
        // Each call locks, shades and finishes before the next begins. An error ends the loop, so
        // later draws are not run.
        for (const DrawCall* call : calls) draw(*call, target, levelZero);
        return;
    }
    // One flag for the whole batch, since each Draw points to it. It, the locks and the prepared
    // draws live until the last shadeTiles call has returned.
    std::atomic<int> cancelled{0};
    // Declared before prepared and so released after it, as the prepared draws point into the
    // locked levels.
    const TextureLocks locks(calls);
    std::vector<PreparedDraw> prepared;
    prepared.reserve(calls.size());
    for (const DrawCall* call : calls) {
        try {
            if (auto ready = prepareDraw(options_, workers_, *call, target, levelZero, locks, cancelled))
                prepared.push_back(std::move(*ready));
        } catch (const ExecutionError&) {
            // The draws before it still draw, as they would have one by one, unless it ran
            // out of time; its error is the one to tell.
            const std::exception_ptr failure = std::current_exception();
            // The earlier draws point to this same flag, so once it is set their programs would be
            // stopped as well. An error they raise here is dropped in favour of the one already
            // caught.
            if (cancelled.load() == 0) {
                try {
                    shadeTiles(options_, workers_, prepared, target, cancelled);
                } catch (const ExecutionError&) {
                }
            }
            // Draws after the failed one are neither prepared nor drawn.
            std::rethrow_exception(failure);
        }
    }
    // Reached when every draw was prepared; those that draw nothing are absent from the list, and
    // an empty list returns at once.
    shadeTiles(options_, workers_, prepared, target, cancelled);
}

}  // namespace vorlith::platform::gpu
