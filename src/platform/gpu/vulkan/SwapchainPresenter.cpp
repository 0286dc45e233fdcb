/*
 * Lends out a window's swapchain images as textures and queues them for display. nextTexture makes
 * the chain anew when the requested size or format changes or the chain went stale, then hands out
 * an image dropped earlier or acquires one; the caller ends with present or dropped. A replaced
 * chain moves to a retired list until nobody outside holds its textures. One mutex covers this
 * state: the public methods that touch it take the lock, while rebuild, releaseRetired and indexOf
 * rely on the caller holding it.
 */
#include "platform/gpu/vulkan/SwapchainPresenter.h"

#include "platform/base/BuildInfo.h"
#include "platform/gpu/CommandLog.h"
#include "platform/log/Logger.h"

#include <algorithm>

namespace vorlith::platform::gpu::vulkan {
namespace {

const Logger& swapchainLog() {
    static const Logger logger(buildinfo::bundleIdentifier, "gpu");
    return logger;
}

// How long a frame waits for the window system to give back an image before it is dropped.
constexpr std::uint64_t acquireLimitNanoseconds = 1'000'000'000;

// FIFO, which every driver offers, unless the surface's window may leave a present waiting
// for long: then a mode whose presents never wait to be shown.
VkPresentModeKHR presentMode(const InstanceFunctions& vki, VkPhysicalDevice physical, const VulkanSurface& surface) {
    if (surface.mayWaitForShownFrames()) return VK_PRESENT_MODE_FIFO_KHR;
    std::uint32_t count = 0;
    vki.vkGetPhysicalDeviceSurfacePresentModesKHR(physical, surface.handle(), &count, nullptr);
    std::vector<VkPresentModeKHR> modes(count);
    vki.vkGetPhysicalDeviceSurfacePresentModesKHR(physical, surface.handle(), &count, modes.data());
    // Mailbox comes first because it swaps frames at a refresh, while immediate may tear. FIFO is
    // the fallback when neither is offered.
    for (const VkPresentModeKHR mode : {VK_PRESENT_MODE_MAILBOX_KHR, VK_PRESENT_MODE_IMMEDIATE_KHR})
        if (std::ranges::find(modes, mode) != modes.end()) return mode;
    return VK_PRESENT_MODE_FIFO_KHR;
}

}  // namespace

// `context_` is read through `device_`, since the parameter has been moved from by then; this
// relies on `device_` being declared first. The fence starts unsignaled, as vkAcquireNextImageKHR
// needs it.
SwapchainPresenter::SwapchainPresenter(std::shared_ptr<VulkanDevice> device, std::unique_ptr<VulkanSurface> surface)
    : device_(std::move(device)), context_(device_->context()), surface_(std::move(surface)) {
    VkFenceCreateInfo info = structure<VkFenceCreateInfo>(VK_STRUCTURE_TYPE_FENCE_CREATE_INFO);
    check(context_->vkd.vkCreateFence(context_->device, &info, nullptr, &acquired_), "vkCreateFence");
}

SwapchainPresenter::~SwapchainPresenter() {
    // The device must be done with the images before they go. Each chain then drops its textures
    // ahead of the swapchain whose images they wrap. The surface is a member and outlives this
    // body, as Vulkan wants swapchains destroyed before their surface.
    context_->waitIdle();
    std::lock_guard lock(mutex_);
    retired_.push_back(std::move(chain_));
    for (Chain& chain : retired_) {
        chain.textures.clear();
        if (chain.swapchain) context_->vkd.vkDestroySwapchainKHR(context_->device, chain.swapchain, nullptr);
    }
    context_->vkd.vkDestroyFence(context_->device, acquired_, nullptr);
}

std::uint64_t SwapchainPresenter::presentCount() const {
    std::lock_guard lock(mutex_);
    return presents_;
}

std::string SwapchainPresenter::lastProblem() const {
    std::lock_guard lock(mutex_);
    return problem_;
}

void SwapchainPresenter::releaseRetired() {
    std::erase_if(retired_, [&](Chain& chain) {
        // A use count of 1 means only the chain's own pointer is left. One texture still held
        // keeps the whole chain, because destroying a swapchain destroys all its images.
        const bool free = std::ranges::all_of(chain.textures, [](const auto& t) { return t.use_count() == 1; });
        if (!free) return false;
        chain.textures.clear();
        context_->vkd.vkDestroySwapchainKHR(context_->device, chain.swapchain, nullptr);
        return true;
    });
}

// On failure the reason is in `problem_` and `chain_` is left in place; it is replaced only once
// vkCreateSwapchainKHR has succeeded.
bool SwapchainPresenter::rebuild(PixelFormat format, std::uint32_t width, std::uint32_t height) {
    const InstanceFunctions& vki = context_->vki;
    const VkPhysicalDevice physical = context_->physicalDevice;
    const VkSurfaceKHR surface = surface_->handle();
    VkBool32 supported = VK_FALSE;
    vki.vkGetPhysicalDeviceSurfaceSupportKHR(physical, context_->queueFamily, surface, &supported);
    if (!supported) {
        problem_ = "the device's queue cannot present to this window";
        return false;
    }
    VkSurfaceCapabilitiesKHR capabilities;
    if (vki.vkGetPhysicalDeviceSurfaceCapabilitiesKHR(physical, surface, &capabilities) != VK_SUCCESS) {
        problem_ = "the window's surface is gone";
        return false;
    }
    const VkFormat wanted = vulkanFormat(format);
    std::uint32_t count = 0;
    vki.vkGetPhysicalDeviceSurfaceFormatsKHR(physical, surface, &count, nullptr);
    std::vector<VkSurfaceFormatKHR> formats(count);
    vki.vkGetPhysicalDeviceSurfaceFormatsKHR(physical, surface, &count, formats.data());
    const auto found = std::ranges::find_if(formats, [&](const VkSurfaceFormatKHR& f) { return f.format == wanted; });
    if (found == formats.end()) {
        problem_ = "the window cannot show " + std::string(toString(format));
        return false;
    }
    VkExtent2D extent = capabilities.currentExtent;
    // UINT32_MAX means the window takes its size from the swapchain, so the request is used within
    // the surface's limits: a width of 5000 with a maximum of 4096 gives 4096. Otherwise the
    // window's own size wins over the request.
    if (extent.width == UINT32_MAX) {
        extent.width = std::clamp(width, capabilities.minImageExtent.width, capabilities.maxImageExtent.width);
        extent.height = std::clamp(height, capabilities.minImageExtent.height, capabilities.maxImageExtent.height);
    }
    if (extent.width == 0 || extent.height == 0) {
        problem_ = "the window has no area to show a frame in";
        return false;
    }
    const VkImageUsageFlags usage =
        VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
    if ((capabilities.supportedUsageFlags & usage) != usage) {
        problem_ = "the window's images cannot be drawn into";
        return false;
    }
    // A maximum of 0 stands for no maximum: a minimum of 2 gives 3 images with a maximum of 0 or
    // 8, and 2 images with a maximum of 2.
    std::uint32_t images = std::max(capabilities.minImageCount, 3u);
    if (capabilities.maxImageCount > 0) images = std::min(images, capabilities.maxImageCount);

    VkSwapchainCreateInfoKHR info = structure<VkSwapchainCreateInfoKHR>(VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR);
    info.surface = surface;
    info.minImageCount = images;
    info.imageFormat = found->format;
    info.imageColorSpace = found->colorSpace;
    info.imageExtent = extent;
    info.imageArrayLayers = 1;
    info.imageUsage = usage;
    info.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
    info.preTransform = capabilities.currentTransform;
    // Exactly one bit may be set. Without opaque, x & -x picks the lowest one offered: 0b0110
    // gives 0b0010.
    info.compositeAlpha = (capabilities.supportedCompositeAlpha & VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR)
                              ? VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR
                              : static_cast<VkCompositeAlphaFlagBitsKHR>(capabilities.supportedCompositeAlpha &
                                                                         -capabilities.supportedCompositeAlpha);
    info.presentMode = presentMode(vki, physical, *surface_);
    info.clipped = VK_TRUE;
    // Naming the old chain lets the driver reuse its resources, while images already acquired from
    // it can still be presented, which present counts on.
    info.oldSwapchain = chain_.swapchain;
    VkSwapchainKHR made = VK_NULL_HANDLE;
    const VkResult result = context_->vkd.vkCreateSwapchainKHR(context_->device, &info, nullptr, &made);
    if (result != VK_SUCCESS) {
        problem_ = "the window's swapchain could not be made: " + resultName(result);
        return false;
    }
    if (chain_.swapchain) retired_.push_back(std::move(chain_));
    chain_ = {};
    chain_.swapchain = made;
    chain_.format = format;
    // The requested size is kept, not `extent`: nextTexture compares requests, so a window that
    // fixes its own size would otherwise cause a rebuild at each frame.
    chain_.width = width;
    chain_.height = height;
    context_->vkd.vkGetSwapchainImagesKHR(context_->device, made, &count, nullptr);
    std::vector<VkImage> handles(count);
    context_->vkd.vkGetSwapchainImagesKHR(context_->device, made, &count, handles.data());
    TextureDescriptor descriptor = TextureDescriptor::texture2D(format, extent.width, extent.height, false);
    descriptor.usage = TextureUsage::renderTarget | TextureUsage::shaderRead;
    descriptor.storageMode = StorageMode::private_;
    for (const VkImage image : handles) {
        chain_.textures.push_back(
            std::make_shared<Texture>(device_->core(), descriptor, VulkanTexture::wrap(context_, image, descriptor)));
    }
    // These indices belong to the chain just replaced and would name other images in the new one.
    held_.clear();
    outOfDate_ = false;
    releaseRetired();
    return true;
}

std::shared_ptr<Texture> SwapchainPresenter::nextTexture(PixelFormat format, std::uint32_t width,
                                                         std::uint32_t height) {
    std::lock_guard lock(mutex_);
    releaseRetired();
    const bool changed =
        !chain_.swapchain || chain_.format != format || chain_.width != width || chain_.height != height || outOfDate_;
    if (changed && !rebuild(format, width, height)) {
        swapchainLog().error("No frame for the window: {}", problem_);
        return nullptr;
    }
    // A held image was acquired and never presented, so it can be drawn into again without another
    // acquire.
    if (!held_.empty()) {
        const std::uint32_t index = held_.back();
        held_.pop_back();
        return chain_.textures[index];
    }
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::uint32_t index = 0;
        const VkResult result = context_->vkd.vkAcquireNextImageKHR(
            context_->device, chain_.swapchain, acquireLimitNanoseconds, VK_NULL_HANDLE, acquired_, &index);
        // An out-of-date chain gets one rebuild and a second try; if that fails the same way, the
        // check below reports it.
        if (result == VK_ERROR_OUT_OF_DATE_KHR && attempt == 0) {
            if (!rebuild(format, width, height)) return nullptr;
            continue;
        }
        // A timeout is a positive result and not an error code, so the test names the two results
        // that do deliver an image.
        if (result != VK_SUCCESS && result != VK_SUBOPTIMAL_KHR) {
            problem_ = "the window gave no image: " + resultName(result);
            return nullptr;
        }
        // The fence signals once the window system has let go of the image, so the wait happens
        // here on the CPU. It is reset because the next acquire needs it unsignaled.
        context_->vkd.vkWaitForFences(context_->device, 1, &acquired_, VK_TRUE, UINT64_MAX);
        context_->vkd.vkResetFences(context_->device, 1, &acquired_);
        // A suboptimal image can still be shown, so it is used and the rebuild is left to the next
        // call.
        if (result == VK_SUBOPTIMAL_KHR) outOfDate_ = true;
        problem_.clear();
        const std::shared_ptr<Texture>& texture = chain_.textures.at(index);
        static_cast<VulkanTexture*>(texture->storage())->markUndefined();
        return texture;
    }
    return nullptr;
}

std::optional<std::uint32_t> SwapchainPresenter::indexOf(const Texture& texture) const {
    for (std::uint32_t i = 0; i < chain_.textures.size(); ++i) {
        if (chain_.textures[i].get() == &texture) return i;
    }
    return std::nullopt;
}

void SwapchainPresenter::present(const Texture& texture) {
    std::lock_guard lock(mutex_);
    VkSwapchainKHR swapchain = chain_.swapchain;
    std::optional<std::uint32_t> index = indexOf(texture);
    // A frame drawn before a rebuild belongs to a retired chain. Index and swapchain are taken
    // together, since the same index names a different image in each chain; a texture found in
    // none is ignored.
    for (const Chain& chain : retired_) {
        if (index) break;
        for (std::uint32_t i = 0; i < chain.textures.size(); ++i) {
            if (chain.textures[i].get() == &texture) {
                index = i;
                swapchain = chain.swapchain;
            }
        }
    }
    if (!index) return;
    VkPresentInfoKHR info = structure<VkPresentInfoKHR>(VK_STRUCTURE_TYPE_PRESENT_INFO_KHR);
    info.swapchainCount = 1;
    info.pSwapchains = &swapchain;
    info.pImageIndices = &*index;
    const VkResult result = context_->present(info);
    if (result == VK_ERROR_OUT_OF_DATE_KHR || result == VK_SUBOPTIMAL_KHR) outOfDate_ = true;
    if (result == VK_SUCCESS || result == VK_SUBOPTIMAL_KHR) {
        ++presents_;
    } else {
        problem_ = "the window did not take the frame: " + resultName(result);
    }
}

void SwapchainPresenter::dropped(const Texture& texture) {
    std::lock_guard lock(mutex_);
    // Only images of the current chain are kept for reuse; one from a retired chain is not found
    // here and goes away with its chain.
    if (const auto index = indexOf(texture)) held_.push_back(*index);
}

}  // namespace vorlith::platform::gpu::vulkan
