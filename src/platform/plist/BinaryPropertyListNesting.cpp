/*
 * Measures how deeply the objects of a binary property list nest, using only the raw bytes. The
 * walker first reads the trailer for the field sizes, object count, top object and offset table,
 * then follows references recursively from the top object. Each object is found through the offset
 * table, and its state entry both exposes cycles and keeps its finished depth. The trailer checks
 * must come first, because the later reads and divisions rely on the sizes and bounds they
 * establish.
 */
#include "platform/plist/BinaryPropertyListNesting.h"

#include "platform/plist/PropertyList.h"

#include <limits>
#include <string>
#include <vector>

namespace vorlith::platform {

namespace {

constexpr std::size_t kHeaderSize = 8;  // "bplist00"
constexpr std::size_t kTrailerSize = 32;

// Marker nibbles of the containers; every other object is a leaf.
constexpr std::uint8_t kArray = 0xA;
constexpr std::uint8_t kSet = 0xC;
constexpr std::uint8_t kDictionary = 0xD;
constexpr std::uint8_t kAsciiString = 0x5;
constexpr std::uint8_t kUtf16String = 0x6;

[[noreturn]] void refuse(const std::string& problem) {
    throw PropertyListError("not a binary property list we read: " + problem);
}

class Walker {
public:
    Walker(std::span<const std::uint8_t> bytes, int maxDepth) : bytes_(bytes), maxDepth_(maxDepth) {}

    int depth() {
        if (bytes_.size() < kHeaderSize + kTrailerSize) refuse("too short");
        const std::size_t trailer = bytes_.size() - kTrailerSize;
        offsetSize_ = bytes_[trailer + 6];
        referenceSize_ = bytes_[trailer + 7];
        // number() gathers at most 8 bytes into 64 bits, and a size of 0 would make the table
        // check below divide by zero. The reference size is held to the same range because depthOf
        // divides by it.
        if (offsetSize_ < 1 || offsetSize_ > 8) refuse("offset size " + std::to_string(offsetSize_));
        if (referenceSize_ < 1 || referenceSize_ > 8) refuse("reference size " + std::to_string(referenceSize_));
        const std::uint64_t objectCount = number(trailer + 8, 8);
        const std::uint64_t top = number(trailer + 16, 8);
        const std::uint64_t tableOffset = number(trailer + 24, 8);
        // Every object takes at least one byte before the table, so the count is bounded by
        // the input's size before anything is allocated for it.
        if (objectCount == 0 || objectCount > trailer) refuse("object count " + std::to_string(objectCount));
        // The top object's number becomes an index into state_ and the offset table, so it must be
        // below the count.
        if (top >= objectCount) refuse("top object out of range");
        if (tableOffset < kHeaderSize || tableOffset > trailer) refuse("offset table out of range");
        // Dividing the room instead of multiplying the count keeps a huge count from overflowing.
        // In 100 bytes the trailer starts at 68; with the table at 60 and one-byte offsets, at
        // most 8 objects fit.
        if (objectCount > (trailer - tableOffset) / offsetSize_) refuse("offset table runs past the trailer");
        tableOffset_ = static_cast<std::size_t>(tableOffset);
        objectCount_ = static_cast<std::size_t>(objectCount);
        state_.assign(objectCount_, kUnvisited);
        return depthOf(static_cast<std::size_t>(top), 1);
    }

private:
    // A lone scalar already measures 1, which leaves 0 free to mean unvisited.
    static constexpr std::uint16_t kUnvisited = 0;
    static constexpr std::uint16_t kInProgress = std::numeric_limits<std::uint16_t>::max();

    // A big-endian unsigned number of `size` bytes at `offset`; the caller has checked the
    // range.
    std::uint64_t number(std::size_t offset, std::size_t size) const {
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < size; ++i) value = (value << 8) | bytes_[offset + i];
        return value;
    }

    std::size_t objectOffset(std::size_t index) const {
        // The index must be below objectCount_; depth() has checked that a table of that many
        // entries ends before the trailer.
        const std::uint64_t offset = number(tableOffset_ + index * offsetSize_, offsetSize_);
        // Objects lie between the header and the offset table, so after this check a caller can
        // read the marker byte without a test of its own.
        if (offset < kHeaderSize || offset >= tableOffset_) refuse("object " + std::to_string(index) + " out of range");
        return static_cast<std::size_t>(offset);
    }

    // Reads an object's element count (the marker's low nibble, or an integer object after
    // it) and moves `position` past it.
    std::uint64_t elementCount(std::uint8_t marker, std::size_t& position) const {
        std::uint64_t count = marker & 0x0F;
        // Low nibbles 0 to 14 are the count itself, and 15 announces an integer object. The bytes
        // AF 11 01 2C describe an array of 300: 11 says a two-byte integer follows, and 01 2C is
        // 300.
        if (count != 0x0F) return count;
        if (position >= tableOffset_) refuse("count runs past the objects");
        const std::uint8_t countMarker = bytes_[position++];
        // The low nibble is a power of two, so 0 to 3 give 1, 2, 4 or 8 bytes, the widest that
        // number() can return.
        if ((countMarker >> 4) != 0x1 || (countMarker & 0x0F) > 3) refuse("bad count");
        const std::size_t countSize = std::size_t{1} << (countMarker & 0x0F);
        if (countSize > tableOffset_ - position) refuse("count runs past the objects");
        count = number(position, countSize);
        position += countSize;
        return count;
    }

    // libplist asserts (and so aborts) on a dictionary key holding a NUL character.
    void checkKey(std::size_t index) const {
        std::size_t position = objectOffset(index);
        const std::uint8_t marker = bytes_[position++];
        const std::uint8_t type = marker >> 4;
        if (type != kAsciiString && type != kUtf16String) return;
        const std::uint64_t count = elementCount(marker, position);
        // A UTF-16 string counts two-byte units, not bytes.
        const std::size_t unit = type == kUtf16String ? 2 : 1;
        if (count > (tableOffset_ - position) / unit) refuse("a key runs past the objects");
        for (std::size_t i = 0; i < static_cast<std::size_t>(count); ++i) {
            bool zero = true;
            // A unit is NUL only when all its bytes are zero; the UTF-16 letter A, 00 41, passes
            // although its first byte is zero.
            for (std::size_t byte = 0; byte < unit; ++byte) zero = zero && bytes_[position + i * unit + byte] == 0;
            if (zero) refuse("a key holds a NUL character");
        }
    }

    int depthOf(std::size_t index, int level) {
        if (level > maxDepth_) refuse("nested deeper than " + std::to_string(maxDepth_) + " levels");
        if (state_[index] == kInProgress) refuse("object " + std::to_string(index) + " contains itself");
        // A finished object answers from its stored depth, so one shared by many containers is
        // walked once.
        if (state_[index] != kUnvisited) return state_[index];

        std::size_t position = objectOffset(index);
        const std::uint8_t marker = bytes_[position++];
        const std::uint8_t type = marker >> 4;
        int depth = 1;
        if (type == kArray || type == kSet || type == kDictionary) {
            // Marked before the children are visited, so a reference leading back here is
            // recognised as a cycle.
            state_[index] = kInProgress;
            const std::uint64_t count = elementCount(marker, position);
            const std::uint64_t perEntry = type == kDictionary ? 2 : 1;
            const std::size_t room = (tableOffset_ - position) / referenceSize_;
            // A dictionary needs two references per entry: room for 9 references allows 4 entries.
            // Bounding the count first also keeps the multiplication below from overflowing.
            if (count > room / perEntry) refuse("references run past the objects");
            const std::size_t references = static_cast<std::size_t>(count * perEntry);
            for (std::size_t i = 0; i < references; ++i) {
                const std::uint64_t child = number(position + i * referenceSize_, referenceSize_);
                if (child >= objectCount_) refuse("reference out of range");
                // A dictionary lists its key references first.
                if (type == kDictionary && i < count) checkKey(static_cast<std::size_t>(child));
                const int childDepth = depthOf(static_cast<std::size_t>(child), level + 1);
                // A container is one deeper than its deepest child, dictionary keys included. An
                // array holding an array of one number gives 1, 2, then 3; an empty container
                // stays at 1.
                if (childDepth + 1 > depth) depth = childDepth + 1;
            }
        }
        // Replaces the in-progress mark, so meeting this object again counts as sharing and not as
        // a cycle.
        state_[index] = static_cast<std::uint16_t>(depth);
        return depth;
    }

    // A view, not a copy: the caller's bytes must outlive the walker.
    std::span<const std::uint8_t> bytes_;
    int maxDepth_;
    std::size_t offsetSize_ = 0;
    std::size_t referenceSize_ = 0;
    std::size_t tableOffset_ = 0;
    std::size_t objectCount_ = 0;
    std::vector<std::uint16_t> state_;
};

}  // namespace

int binaryPropertyListDepth(std::span<const std::uint8_t> bytes, int maxDepth) {
    return Walker(bytes, maxDepth).depth();
}

}  // namespace vorlith::platform
