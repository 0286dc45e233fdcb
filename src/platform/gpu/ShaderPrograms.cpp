/*
 * Turns shader source into a loaded library and hands out typed entry points from it. Both start
 * and wait go through outcomeFor, which keeps one shared future per source text and gives the
 * build to a worker. The worker writes entry wrappers, compiles, loads the object and fulfils the
 * promise that waiting callers block on. Pointers obtained from a CompiledLibrary are usable only
 * while that object lives, since its destructor unloads the code.
 */
#include "platform/gpu/ShaderPrograms.h"

#include "platform/gpu/GpuError.h"
#include "platform/gpu/MetalProgramText.h"
#include "platform/runtime/Workers.h"

#include <dlfcn.h>
#include <openssl/crypto.h>

namespace vorlith::platform::gpu {

CompiledLibrary::CompiledLibrary(void* handle, std::map<std::string, std::string, std::less<>> unsupported)
    : handle_(handle), unsupported_(std::move(unsupported)) {}

CompiledLibrary::~CompiledLibrary() {
    if (handle_ != nullptr) dlclose(handle_);
}

void* CompiledLibrary::symbol(const std::string& name) const { return dlsym(handle_, name.c_str()); }

// Runs before any symbol lookup, so a function listed as unsupported reports the recorded reason
// rather than a plain "not in its program".
void CompiledLibrary::checkSupported(std::string_view name) const {
    if (const auto found = unsupported_.find(name); found != unsupported_.end()) {
        throw PipelineError("function " + std::string(name) + " cannot run on the software device: " + found->second);
    }
}

// Each entry is found by prefix plus function name: "foo" needs vorlith_vertex__foo,
// vorlith_lerp__foo and vorlith_output_size__foo. One missing symbol refuses the function, so a
// returned struct has no null pointers.
CompiledLibrary::VertexFunction CompiledLibrary::vertexFunction(std::string_view name) const {
    checkSupported(name);
    const std::string suffix(name);
    VertexFunction function;
    function.run = reinterpret_cast<VertexEntry>(symbol("vorlith_vertex__" + suffix));
    function.lerp = reinterpret_cast<LerpEntry>(symbol("vorlith_lerp__" + suffix));
    const auto size = reinterpret_cast<unsigned (*)()>(symbol("vorlith_output_size__" + suffix));
    if (!function.run || !function.lerp || !size)
        throw PipelineError("vertex function " + suffix + " is not in its program");
    // The size comes from calling into the loaded program, so it must follow the null check above.
    function.outputSize = size();
    return function;
}

CompiledLibrary::FragmentFunction CompiledLibrary::fragmentFunction(std::string_view name) const {
    checkSupported(name);
    const std::string suffix(name);
    FragmentFunction function;
    function.run = reinterpret_cast<FragmentEntry>(symbol("vorlith_fragments__" + suffix));
    const auto size = reinterpret_cast<unsigned (*)()>(symbol("vorlith_input_size__" + suffix));
    if (!function.run || !size) throw PipelineError("fragment function " + suffix + " is not in its program");
    function.inputSize = size();
    return function;
}

ShaderPrograms::ShaderPrograms(ShaderCompiler::Options options, unsigned workerCount)
    : compiler_(std::move(options)), workers_(std::make_unique<WorkerPool>(workerCount)) {}

ShaderPrograms::~ShaderPrograms() = default;

void ShaderPrograms::start(std::string_view source) { (void)outcomeFor(source); }

std::shared_ptr<const CompiledLibrary> ShaderPrograms::wait(std::string_view source) {
    return outcomeFor(source).get();
}

// A source refused by the check throws before anything is stored, so asking again repeats the
// check. A failed build, by contrast, stays in the map and gives later callers the same exception.
ShaderPrograms::Outcome ShaderPrograms::outcomeFor(std::string_view source) {
    {
        std::lock_guard lock(mutex_);
        if (const auto found = outcomes_.find(source); found != outcomes_.end()) return found->second;
    }
    // Refusals are found here, on the caller's thread, as a compiler front end would.
    std::string guarded = MetalProgramText::guarded(source);
    // Held by shared_ptr because a promise can only be moved, while the task's closure may need to
    // be copied.
    auto promise = std::make_shared<std::promise<std::shared_ptr<const CompiledLibrary>>>();
    Outcome outcome = promise->get_future().share();
    {
        std::lock_guard lock(mutex_);
        const auto [found, inserted] = outcomes_.emplace(std::string(source), outcome);
        // The lock was released during the check, so another thread may have stored this source
        // meanwhile. The loser returns the stored future and submits nothing, which keeps it to
        // one build per source.
        if (!inserted) return found->second;
    }
    // The task touches compiler_ and its own captures, never outcomes_, so it needs no lock here.
    workers_->submit(TaskPriority::userInitiated, [this, promise, guarded = std::move(guarded)] {
        try {
            const EntryWrappers wrappers = EntryWrappers::write(MetalInterface::scan(MetalTokens(guarded)));
            // Metal's types and keywords are there without an include, as in Metal.
            const std::filesystem::path object =
                compiler_.build("#include <metal_stdlib>\nusing namespace metal;\n#line 1\n" +
                                MetalProgramText::prepass(guarded) + wrappers.text);
            // The object is checked again where it is loaded: a file that changed on disk
            // since it was built, or that was never ours, does not load.
            void* handle = ShaderCompiler::load(object);
            promise->set_value(std::make_shared<CompiledLibrary>(handle, wrappers.unsupported));
        } catch (...) {
            // Every failure of the build must reach the promise, as waiters get it rethrown from
            // get().
            promise->set_exception(std::current_exception());
        }
        // The digest left OpenSSL's state for this thread, which it frees only when told.
        OPENSSL_thread_stop();
    });
    return outcome;
}

}  // namespace vorlith::platform::gpu
