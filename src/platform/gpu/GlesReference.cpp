/*
 * Renders draws with OpenGL ES into an off-screen buffer and returns the pixels. `open` loads EGL
 * at run time, makes a context without a window surface and looks up the GL functions by name.
 * `render` then makes that context current, builds the GL objects, draws the requested number of
 * rounds while timing them, reads the result back and lets the context go. Both share the function
 * table and context in `Api`, so `render` depends on a successful `open`.
 */
#include "platform/gpu/GlesReference.h"

// Leaves out the headers' function prototypes, and has to come before the includes to do so. The
// entry points are looked up at run time, so the program need not link to EGL or GL.
#define EGL_EGL_PROTOTYPES 0
#define GL_GLES_PROTOTYPES 0
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES3/gl3.h>
#include <dlfcn.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <stdexcept>

namespace vorlith::platform::gpu {

// What `open` sets up and `render` uses. The function list is a macro that takes another macro: it
// is expanded here to declare the pointers and again in `open` to load them, so a new GL function
// needs only one new line in the list.
struct GlesReference::Api {
    void* library = nullptr;
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLContext context = EGL_NO_CONTEXT;
    PFNEGLGETPROCADDRESSPROC getProcAddress = nullptr;
    PFNEGLMAKECURRENTPROC makeCurrent = nullptr;
    PFNEGLTERMINATEPROC terminate = nullptr;
#define VORLITH_GL(type, name) type name = nullptr;
// clang-format off
#define VORLITH_GL_FUNCTIONS(X) \
    X(PFNGLGETSTRINGPROC, glGetString) \
    X(PFNGLGENFRAMEBUFFERSPROC, glGenFramebuffers) \
    X(PFNGLBINDFRAMEBUFFERPROC, glBindFramebuffer) \
    X(PFNGLGENRENDERBUFFERSPROC, glGenRenderbuffers) \
    X(PFNGLBINDRENDERBUFFERPROC, glBindRenderbuffer) \
    X(PFNGLRENDERBUFFERSTORAGEPROC, glRenderbufferStorage) \
    X(PFNGLFRAMEBUFFERRENDERBUFFERPROC, glFramebufferRenderbuffer) \
    X(PFNGLVIEWPORTPROC, glViewport) \
    X(PFNGLCLEARCOLORPROC, glClearColor) \
    X(PFNGLCLEARPROC, glClear) \
    X(PFNGLCREATESHADERPROC, glCreateShader) \
    X(PFNGLSHADERSOURCEPROC, glShaderSource) \
    X(PFNGLCOMPILESHADERPROC, glCompileShader) \
    X(PFNGLGETSHADERIVPROC, glGetShaderiv) \
    X(PFNGLGETSHADERINFOLOGPROC, glGetShaderInfoLog) \
    X(PFNGLCREATEPROGRAMPROC, glCreateProgram) \
    X(PFNGLATTACHSHADERPROC, glAttachShader) \
    X(PFNGLBINDATTRIBLOCATIONPROC, glBindAttribLocation) \
    X(PFNGLLINKPROGRAMPROC, glLinkProgram) \
    X(PFNGLGETPROGRAMIVPROC, glGetProgramiv) \
    X(PFNGLGETPROGRAMINFOLOGPROC, glGetProgramInfoLog) \
    X(PFNGLUSEPROGRAMPROC, glUseProgram) \
    X(PFNGLDELETEPROGRAMPROC, glDeleteProgram) \
    X(PFNGLDELETESHADERPROC, glDeleteShader) \
    X(PFNGLGENBUFFERSPROC, glGenBuffers) \
    X(PFNGLBINDBUFFERPROC, glBindBuffer) \
    X(PFNGLBUFFERDATAPROC, glBufferData) \
    X(PFNGLDELETEBUFFERSPROC, glDeleteBuffers) \
    X(PFNGLGENVERTEXARRAYSPROC, glGenVertexArrays) \
    X(PFNGLBINDVERTEXARRAYPROC, glBindVertexArray) \
    X(PFNGLDELETEVERTEXARRAYSPROC, glDeleteVertexArrays) \
    X(PFNGLENABLEVERTEXATTRIBARRAYPROC, glEnableVertexAttribArray) \
    X(PFNGLVERTEXATTRIBPOINTERPROC, glVertexAttribPointer) \
    X(PFNGLGENTEXTURESPROC, glGenTextures) \
    X(PFNGLBINDTEXTUREPROC, glBindTexture) \
    X(PFNGLTEXIMAGE2DPROC, glTexImage2D) \
    X(PFNGLTEXPARAMETERIPROC, glTexParameteri) \
    X(PFNGLACTIVETEXTUREPROC, glActiveTexture) \
    X(PFNGLDELETETEXTURESPROC, glDeleteTextures) \
    X(PFNGLGETUNIFORMLOCATIONPROC, glGetUniformLocation) \
    X(PFNGLUNIFORM1IPROC, glUniform1i) \
    X(PFNGLUNIFORM1FVPROC, glUniform1fv) \
    X(PFNGLUNIFORM2FVPROC, glUniform2fv) \
    X(PFNGLUNIFORM3FVPROC, glUniform3fv) \
    X(PFNGLUNIFORM4FVPROC, glUniform4fv) \
    X(PFNGLENABLEPROC, glEnable) \
    X(PFNGLDISABLEPROC, glDisable) \
    X(PFNGLBLENDFUNCPROC, glBlendFunc) \
    X(PFNGLDRAWARRAYSPROC, glDrawArrays) \
    X(PFNGLREADPIXELSPROC, glReadPixels) \
    X(PFNGLFINISHPROC, glFinish) \
    X(PFNGLPIXELSTOREIPROC, glPixelStorei) \
    X(PFNGLDELETEFRAMEBUFFERSPROC, glDeleteFramebuffers) \
    X(PFNGLDELETERENDERBUFFERSPROC, glDeleteRenderbuffers)
    // clang-format on
    VORLITH_GL_FUNCTIONS(VORLITH_GL)
#undef VORLITH_GL
};

// Returns null rather than throwing when EGL or a surfaceless display is not available, so callers
// can skip. The final 0 passed to `setenv` keeps a value that is already in the environment.
std::unique_ptr<GlesReference> GlesReference::open() {
    // The comparison is with the software renderer even where a GPU driver exists.
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
    auto api = std::make_unique<Api>();
    api->library = dlopen("libEGL.so.1", RTLD_NOW | RTLD_LOCAL);
    if (api->library == nullptr) return nullptr;
    api->getProcAddress = reinterpret_cast<PFNEGLGETPROCADDRESSPROC>(dlsym(api->library, "eglGetProcAddress"));
    if (api->getProcAddress == nullptr) return nullptr;
    const auto egl = [&](const char* name) { return api->getProcAddress(name); };
    const auto getPlatformDisplay = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(egl("eglGetPlatformDisplayEXT"));
    const auto initialize = reinterpret_cast<PFNEGLINITIALIZEPROC>(egl("eglInitialize"));
    const auto bindApi = reinterpret_cast<PFNEGLBINDAPIPROC>(egl("eglBindAPI"));
    const auto createContext = reinterpret_cast<PFNEGLCREATECONTEXTPROC>(egl("eglCreateContext"));
    api->makeCurrent = reinterpret_cast<PFNEGLMAKECURRENTPROC>(egl("eglMakeCurrent"));
    api->terminate = reinterpret_cast<PFNEGLTERMINATEPROC>(egl("eglTerminate"));
    if (!getPlatformDisplay || !initialize || !bindApi || !createContext || !api->makeCurrent || !api->terminate)
        return nullptr;
    // The surfaceless platform needs neither a display server nor a window, which is why `render`
    // draws into a framebuffer object.
    api->display = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    EGLint major = 0;
    EGLint minor = 0;
    if (api->display == EGL_NO_DISPLAY || !initialize(api->display, &major, &minor)) return nullptr;
    bindApi(EGL_OPENGL_ES_API);
    const EGLint attributes[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_NONE};
    // No config is chosen, as there is no EGL surface whose format it would have to match.
    api->context = createContext(api->display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attributes);
    if (api->context == EGL_NO_CONTEXT) {
        api->terminate(api->display);
        return nullptr;
    }
// `#name` turns the list entry into the string to look up, so `glClear` fills `api->glClear`.
#define VORLITH_GL(type, name) api->name = reinterpret_cast<type>(egl(#name));
    VORLITH_GL_FUNCTIONS(VORLITH_GL)
#undef VORLITH_GL
    std::unique_ptr<GlesReference> reference(new GlesReference());
    reference->api_ = std::move(api);
    Api& gl = *reference->api_;
    // `glGetString` needs a current context, so it is bound for the query and released again
    // below. A context can be current on only one thread at a time, and `render` binds it anew,
    // possibly on another thread.
    if (!gl.makeCurrent(gl.display, EGL_NO_SURFACE, EGL_NO_SURFACE, gl.context)) return nullptr;
    const auto* text = reinterpret_cast<const char*>(gl.glGetString(GL_RENDERER));
    reference->renderer_ = text != nullptr ? text : "";
    gl.makeCurrent(gl.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    return reference;
}

// The context and display stay with the process, as the library does: Mesa does not
// expect to be unloaded, and terminating its display leaves allocations it no longer
// reaches.
GlesReference::~GlesReference() = default;

namespace {

// User and system time of the whole process.
double processorSeconds() {
    // The time of all threads is added up, so on several cores it can grow faster than the wall
    // clock. A reading of 2 s and 500000 microseconds counts as 2.5.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Compiles one stage and returns its GL name, or throws with the compiler's log, cut to fit 2048
// bytes. The null length array tells GL that the source ends at its zero byte.
GLuint shader(GlesReference::Api& gl, GLenum type, const std::string& source) {
    const GLuint made = gl.glCreateShader(type);
    const char* text = source.c_str();
    gl.glShaderSource(made, 1, &text, nullptr);
    gl.glCompileShader(made);
    GLint compiled = 0;
    gl.glGetShaderiv(made, GL_COMPILE_STATUS, &compiled);
    if (!compiled) {
        char log[2048] = {};
        gl.glGetShaderInfoLog(made, sizeof(log), nullptr, log);
        throw std::runtime_error(std::string("GLSL does not compile: ") + log);
    }
    return made;
}

}  // namespace

// Vertices must come in groups of four floats, and each image must hold width * height * 4 bytes,
// since GL reads that much from the pointer.
std::vector<std::uint8_t> GlesReference::render(int width, int height, const std::array<float, 4>& clear,
                                                const std::vector<Draw>& draws, int repeat) {
    Api& gl = *api_;
    gl.makeCurrent(gl.display, EGL_NO_SURFACE, EGL_NO_SURFACE, gl.context);
    GLuint framebuffer = 0;
    GLuint colour = 0;
    gl.glGenFramebuffers(1, &framebuffer);
    gl.glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    gl.glGenRenderbuffers(1, &colour);
    gl.glBindRenderbuffer(GL_RENDERBUFFER, colour);
    gl.glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width, height);
    gl.glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour);
    gl.glViewport(0, 0, width, height);

    // The GL objects of one draw, kept at the same index as the draw itself so that the timed loop
    // can pair them.
    struct Prepared {
        GLuint program;
        GLuint vertexArray;
        GLuint buffer;
        std::vector<GLuint> textures;
    };
    std::vector<Prepared> prepared;
    for (const Draw& draw : draws) {
        Prepared p{};
        const GLuint vertexShader = shader(gl, GL_VERTEX_SHADER, draw.vertexShader);
        const GLuint fragmentShader = shader(gl, GL_FRAGMENT_SHADER, draw.fragmentShader);
        p.program = gl.glCreateProgram();
        gl.glAttachShader(p.program, vertexShader);
        gl.glAttachShader(p.program, fragmentShader);
        // Attribute locations take effect at link time, so they are fixed before `glLinkProgram`;
        // they match the numbers given to the attribute pointers below.
        gl.glBindAttribLocation(p.program, 0, "a_position");
        gl.glBindAttribLocation(p.program, 1, "a_uv");
        gl.glLinkProgram(p.program);
        gl.glDeleteShader(vertexShader);
        gl.glDeleteShader(fragmentShader);
        GLint linked = 0;
        gl.glGetProgramiv(p.program, GL_LINK_STATUS, &linked);
        if (!linked) {
            char log[2048] = {};
            gl.glGetProgramInfoLog(p.program, sizeof(log), nullptr, log);
            throw std::runtime_error(std::string("GLSL does not link: ") + log);
        }
        gl.glGenVertexArrays(1, &p.vertexArray);
        // The vertex array records the attribute layout and its buffer, so the draw loop has only
        // to bind it again.
        gl.glBindVertexArray(p.vertexArray);
        gl.glGenBuffers(1, &p.buffer);
        gl.glBindBuffer(GL_ARRAY_BUFFER, p.buffer);
        gl.glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(draw.vertices.size() * sizeof(float)),
                        draw.vertices.data(), GL_STATIC_DRAW);
        gl.glEnableVertexAttribArray(0);
        // A vertex is 16 bytes: the two position floats at offset 0, then the two uv floats at
        // offset 8.
        gl.glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 16, nullptr);
        gl.glEnableVertexAttribArray(1);
        gl.glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 16, reinterpret_cast<const void*>(8));
        gl.glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        for (const Image& image : draw.images) {
            GLuint texture = 0;
            gl.glGenTextures(1, &texture);
            gl.glBindTexture(GL_TEXTURE_2D, texture);
            gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, image.width, image.height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                            image.rgba.data());
            const GLint filter = image.linear ? GL_LINEAR : GL_NEAREST;
            const GLint wrap = image.repeat ? GL_REPEAT : GL_CLAMP_TO_EDGE;
            // No mipmaps are uploaded, and GL's default minifying filter would need them, leaving
            // the texture incomplete.
            gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
            gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
            gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrap);
            gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrap);
            p.textures.push_back(texture);
        }
        prepared.push_back(p);
    }
    // Timing starts here so that the setup calls above are not part of the frame time.
    const double processorStart = processorSeconds();
    const auto start = std::chrono::steady_clock::now();
    for (int round = 0; round < repeat; ++round) {
        gl.glClearColor(clear[0], clear[1], clear[2], clear[3]);
        gl.glClear(GL_COLOR_BUFFER_BIT);
        for (std::size_t d = 0; d < draws.size(); ++d) {
            const Draw& draw = draws[d];
            const Prepared& p = prepared[d];
            gl.glUseProgram(p.program);
            gl.glBindVertexArray(p.vertexArray);
            for (std::size_t unit = 0; unit < p.textures.size(); ++unit) {
                gl.glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
                gl.glBindTexture(GL_TEXTURE_2D, p.textures[unit]);
                if (unit < draw.samplerNames.size()) {
                    gl.glUniform1i(gl.glGetUniformLocation(p.program, draw.samplerNames[unit].c_str()),
                                   static_cast<GLint>(unit));
                }
            }
            for (const auto& [name, values] : draw.uniforms) {
                // A name the program does not use gives location -1, which the uniform calls
                // ignore without an error.
                const GLint location = gl.glGetUniformLocation(p.program, name.c_str());
                const auto count = static_cast<GLsizei>(values.size());
                if (count == 1) gl.glUniform1fv(location, 1, values.data());
                if (count == 2) gl.glUniform2fv(location, 1, values.data());
                if (count == 3) gl.glUniform3fv(location, 1, values.data());
                // Longer lists are sent as an array of vec4: 16 values become 4 elements.
                if (count >= 4) gl.glUniform4fv(location, count / 4, values.data());
            }
            if (draw.alphaBlending) {
                gl.glEnable(GL_BLEND);
                gl.glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
            } else {
                // Blending is context state that outlasts a draw, so it has to be switched off
                // explicitly.
                gl.glDisable(GL_BLEND);
            }
            // Four floats per vertex, so 16 floats make 4 vertices and a strip of two triangles.
            gl.glDrawArrays(GL_TRIANGLE_STRIP, 0, static_cast<GLsizei>(draw.vertices.size() / 4));
        }
        // Waits for the drawing to end, or the clock could measure little more than queueing.
        gl.glFinish();
    }
    // Averages over the rounds; `std::max` avoids a division by zero when `repeat` is 0.
    lastFrameSeconds_ =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / std::max(1, repeat);
    lastFrameProcessorSeconds_ = (processorSeconds() - processorStart) / std::max(1, repeat);
    std::vector<std::uint8_t> bottomFirst(static_cast<std::size_t>(width) * height * 4);
    gl.glPixelStorei(GL_PACK_ALIGNMENT, 1);
    gl.glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, bottomFirst.data());
    for (Prepared& p : prepared) {
        gl.glDeleteProgram(p.program);
        gl.glDeleteBuffers(1, &p.buffer);
        gl.glDeleteVertexArrays(1, &p.vertexArray);
        gl.glDeleteTextures(static_cast<GLsizei>(p.textures.size()), p.textures.data());
    }
    gl.glDeleteRenderbuffers(1, &colour);
    gl.glDeleteFramebuffers(1, &framebuffer);
    gl.makeCurrent(gl.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    std::vector<std::uint8_t> topFirst(bottomFirst.size());
    const std::size_t row = static_cast<std::size_t>(width) * 4;
    for (int y = 0; y < height; ++y) {
        // GL returns the bottom row first. With a height of 64, output row 0 is copied from row 63
        // and output row 63 from row 0.
        std::copy_n(bottomFirst.data() + (height - 1 - y) * row, row, topFirst.data() + y * row);
    }
    return topFirst;
}

}  // namespace vorlith::platform::gpu
