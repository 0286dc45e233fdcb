/*
 * Lets a test write a small project to a temporary folder and load it into a real engine core
 * whose services are fakes. The constructor already leaves a loadable scene without objects. A
 * test then replaces files, fills in the fake's plan or sets the adjust hook, and calls load last,
 * since the arguments are put together at that moment.
 */
#pragma once

// An item folder and the shared assets folder written by a test, loaded through the scene
// engine with fake subsystems on the software GPU device. Include from *Tests.cpp alone.

#include "core/shader/WEShaderProgram.h"
#include "platform/gpu/Device.h"
#include "platform/gpu/Library.h"
#include "platform/gpu/RenderPipelineState.h"
#include "platform/gpu/SoftwareDevice.h"
#include "scene/engine/FakeWESceneServices.h"
#include "scene/engine/WESceneEngineCore.h"
#include "scene/graph/WESceneTestScenes.h"
#include "testing/TemporaryFolder.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vorlith::testing::scene {

struct SceneItem {
    // Must stay the first member: project and assets are initialised from it, and members are
    // initialised in the order they are declared.
    TemporaryFolder root;
    std::filesystem::path project = root / "item";
    std::filesystem::path assets = root / "assets";
    std::shared_ptr<FakeWESceneServices> fake = FakeWESceneServices::make();
    std::shared_ptr<platform::gpu::Device> device = platform::gpu::SoftwareDevice::make();
    // Runs last in arguments(), so it can replace anything set there, the services included. The
    // default does nothing but is needed, because calling an empty std::function throws.
    std::function<void(WESceneEngineCore::Arguments&)> adjust = [](WESceneEngineCore::Arguments&) {};

    SceneItem() {
        std::filesystem::create_directories(project);
        std::filesystem::create_directories(assets);
        // Later calls to scene write to the same file name, so a test that needs objects simply
        // replaces this one.
        scene(sceneJSON(nlohmann::json::array()));
    }

    // The name is taken relative to the project folder. An absolute path would replace the folder
    // altogether, as that is how the path operator works.
    void put(const std::string& name, std::string_view bytes) const { writeBytes(project / name, bytes); }
    void asset(const std::string& name, std::string_view bytes) const { writeBytes(assets / name, bytes); }
    void scene(const nlohmann::json& json) const { put("scene.json", json.dump()); }
    void projectJSON(const nlohmann::json& json) const { put("project.json", json.dump()); }
    // The base classes script the script host needs.
    void scriptAssets() const { asset("scripts/jsclasses/baseclasses.js", "class Base {}"); }

    WESceneEngineCore::Arguments arguments() {
        WESceneEngineCore::Arguments arguments;
        arguments.device = device;
        arguments.project = project;
        arguments.assets = assets;
        // Each call makes its own services object, so a change made by adjust stays with that one
        // load.
        arguments.services = std::make_shared<WESceneServices>(fake->services());
        adjust(arguments);
        return arguments;
    }
    std::shared_ptr<WESceneEngineCore> load() { return WESceneEngineCore::load(arguments()); }
    // The failed load's description, or "(loaded)".
    std::string failure() {
        // Only exceptions derived from std::exception become text; anything else passes through to
        // the test.
        try {
            load();
        } catch (const std::exception& error) {
            return error.what();
        }
        return "(loaded)";
    }

    // A pipeline the device accepts, for draws that count as drawing.
    std::shared_ptr<platform::gpu::RenderPipelineState> pipeline() const {
        // The library is built anew for each call, so two draws never share a pipeline object.
        const auto library = device->makeLibrary(
            "vertex float4 v(uint i [[vertex_id]]) { return float4(0); }\n"
            "fragment float4 f(float4 p [[position]]) { return float4(1); }\n");
        platform::gpu::RenderPipelineDescriptor descriptor;
        descriptor.vertexFunction = library->makeFunction("v");
        descriptor.fragmentFunction = library->makeFunction("f");
        descriptor.colorAttachment.pixelFormat = platform::gpu::PixelFormat::rgba8Unorm;
        return device->makeRenderPipelineState(descriptor);
    }

    // A draw of `object` with `id`, a program declaring `uniforms`, and a pipeline or none.
    WESceneDraw draw(std::int64_t id, std::int64_t object, bool drawable = true,
                     const std::vector<std::string>& uniforms = {}) const {
        WESceneDraw draw;
        draw.id = id;
        draw.object = object;
        auto program = std::make_shared<WEShaderProgram>();
        std::int64_t offset = 0;
        for (const std::string& name : uniforms) {
            WEShaderProgram::Uniform uniform;
            uniform.name = name;
            uniform.type = "float";
            uniform.offset = offset;
            uniform.size = 4;
            uniform.stride = 4;
            program->uniforms.push_back(uniform);
            // Offsets advance by 16 although each float takes 4 bytes: three uniforms lie at 0, 16
            // and 32.
            offset += 16;
        }
        draw.program = std::move(program);
        // The program is set in either case, so a draw that is not drawable differs only in its
        // missing pipeline.
        if (drawable) draw.pipeline = pipeline();
        return draw;
    }
};

}  // namespace vorlith::testing::scene
