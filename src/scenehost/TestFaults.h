#pragma once

#include "app/desktop/SceneRendererEngine.h"

namespace vorlith::scenehost::testfaults {

// Test builds only: the faults a hostile scene brings about in a host, made on request so
// the application's watchdog can be shown ending them whatever bounds the scene engine
// itself has. VORLITH_TEST_SCENE_HOST_FAULT names one: "stuck-frame" (once the scene plays,
// the next frame's drawing never returns, as a driver's draw that runs for hours),
// "stuck-first-frame" (the same from the scene's first frame on), "eat-memory" (once the
// scene plays, the host takes memory without end), "crash" (once the scene plays, the host
// takes a segmentation fault), "reach-out" (once the scene plays, the
// host tries to write in the person's home and to trace and read the application, and logs
// what came of it), "frame-twice" (see timesToTellOfFrame). Every other build runs the scene
// as it is.

// `real`, or in a test build asked for a stuck frame, a builder whose engines stop drawing once the scene plays
// (or from the first frame on).
SceneEngineBuilder builder(SceneEngineBuilder real);
// Called with each heartbeat; starts taking memory once the scene plays, when asked.
void afterHeartbeat(bool live);
// How many times the application is told of a frame written in its shared buffers: once, or
// in a test build asked for "frame-twice" (a host that names a buffer the window system
// holds) twice once the scene plays.
int timesToTellOfFrame(bool live);

}  // namespace vorlith::scenehost::testfaults
