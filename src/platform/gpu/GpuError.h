#pragma once

#include "platform/base/Error.h"

namespace vorlith::platform::gpu {

// Base of every error the GPU device reports.
class GpuError : public Error {
public:
    using Error::Error;
};

// A rule of the device broken by its caller: an encoder left open, a format mismatch, a
// binding index out of range. Recorded commands keep the first one and report it when the
// command buffer completes; immediate calls throw it.
class ValidationError : public GpuError {
public:
    using GpuError::GpuError;
};

// Shader source that does not compile, or a library the device refused to make.
class LibraryError : public GpuError {
public:
    using GpuError::GpuError;
};

// A render pipeline the device refused to make.
class PipelineError : public GpuError {
public:
    using GpuError::GpuError;
};

// A command buffer the device failed to execute (an injected fault stands for a GPU hang
// or reset).
class ExecutionError : public GpuError {
public:
    using GpuError::GpuError;
};

}  // namespace vorlith::platform::gpu
