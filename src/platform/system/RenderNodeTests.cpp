#include "platform/system/RenderNode.h"

#include "testing/TemporaryFolder.h"

#include <gtest/gtest.h>

namespace vorlith::platform {
namespace {

TEST(GpuRenderNode, OnlyARenderNodeCounts) {
    testing::TemporaryFolder dri;
    EXPECT_FALSE(hasGpuRenderNode(dri / "missing"));
    EXPECT_FALSE(hasGpuRenderNode(dri.path())) << "an empty folder";
    // A display connector alone is no render node.
    dri.write("card0", "");
    EXPECT_FALSE(hasGpuRenderNode(dri.path()));
    dri.write("renderD128", "");
    EXPECT_TRUE(hasGpuRenderNode(dri.path()));
}

}  // namespace
}  // namespace vorlith::platform
