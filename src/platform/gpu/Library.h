#pragma once

#include "platform/gpu/GpuTypes.h"
#include "platform/gpu/Resource.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vorlith::platform::gpu {

// One entry function a library offers.
struct EntryPoint {
    std::string name;
    ShaderStage stage = ShaderStage::vertex;
    bool operator==(const EntryPoint&) const = default;
};

class Library;

// What a device compiled a library into (its shader modules), kept with the library.
class LibraryCode {
public:
    virtual ~LibraryCode() = default;
};

// A device's answer to library source: its entry functions and what it compiled.
struct LibraryBuild {
    std::vector<EntryPoint> entryPoints;
    std::shared_ptr<const LibraryCode> code;
};

// An entry function looked up by name; keeps its library alive.
class Function final : public Resource {
public:
    Function(std::shared_ptr<DeviceCore> core, std::shared_ptr<const Library> library, EntryPoint entry);

    const std::string& name() const { return entry_.name; }
    ShaderStage stage() const { return entry_.stage; }
    const Library& library() const { return *library_; }

private:
    std::shared_ptr<const Library> library_;
    EntryPoint entry_;
};

// Shader source the device accepted, with the entry functions found in it and what the
// device compiled of it.
class Library final : public Resource, public std::enable_shared_from_this<Library> {
public:
    Library(std::shared_ptr<DeviceCore> core, std::string source, std::vector<EntryPoint> entryPoints,
            std::shared_ptr<const LibraryCode> code = nullptr);

    const std::string& source() const { return source_; }
    const std::vector<EntryPoint>& entryPoints() const { return entryPoints_; }
    // What the device compiled; none on a device that keeps only the source.
    const std::shared_ptr<const LibraryCode>& code() const { return code_; }
    // None when the library has no entry function of that name, as Metal answers.
    std::shared_ptr<Function> makeFunction(std::string_view name) const;

private:
    std::shared_ptr<DeviceCore> core_;
    std::string source_;
    std::vector<EntryPoint> entryPoints_;
    std::shared_ptr<const LibraryCode> code_;
};

// The software device's compiler front: finds the `vertex` and `fragment` functions
// declared at file scope of Metal source text. Comments, string literals and bracket
// nesting are honoured; unbalanced brackets, an unterminated comment or string, or a
// duplicate entry name throw LibraryError with line and column.
std::vector<EntryPoint> scanEntryPoints(std::string_view source);

}  // namespace vorlith::platform::gpu
