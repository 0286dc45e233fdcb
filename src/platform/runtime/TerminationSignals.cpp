/*
 * Turns pending termination signals into calls on GLib's default main context. The constructor
 * opens a signalfd over the same set that `block` masks and attaches a source to it; when that
 * turns readable, `onReadable` drains it and calls the handler. `block` has to run first, as an
 * unblocked signal takes its default action instead of waiting in the descriptor.
 */
#include "platform/runtime/TerminationSignals.h"

#include "platform/base/Error.h"

#include <glib-unix.h>
#include <glib.h>
#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

namespace vorlith::platform {

namespace {

sigset_t terminationSignalSet() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    return set;
}

}  // namespace

struct TerminationSignals::Impl {
    std::function<void(int)> onSignal;
    int fd = -1;
    GSource* source = nullptr;

    static gboolean onReadable(gint fd, GIOCondition, gpointer data) noexcept;
};

void TerminationSignals::block() {
    const sigset_t set = terminationSignalSet();
    // Fails only for an invalid `how`, which this is not.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

TerminationSignals::TerminationSignals(std::function<void(int)> onSignal) : impl_(std::make_unique<Impl>()) {
    impl_->onSignal = std::move(onSignal);
    const sigset_t set = terminationSignalSet();
    impl_->fd = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
    if (impl_->fd < 0) {
        throw Error(std::string("Could not open a signalfd for the termination signals: ") + std::strerror(errno));
    }
    impl_->source = g_unix_fd_source_new(impl_->fd, G_IO_IN);
    // The source holds a raw pointer to the `Impl`, so it must be destroyed before `impl_` is
    // released.
    g_source_set_callback(impl_->source, G_SOURCE_FUNC(&Impl::onReadable), impl_.get(), nullptr);
    g_source_set_name(impl_->source, "Vorlith termination signals");
    g_source_attach(impl_->source, g_main_context_default());
}

TerminationSignals::~TerminationSignals() {
    // Detaches the source before the descriptor it polls is closed; the unref then gives up the
    // reference from creation.
    g_source_destroy(impl_->source);
    g_source_unref(impl_->source);
    close(impl_->fd);
}

gboolean TerminationSignals::Impl::onReadable(gint fd, GIOCondition, gpointer data) noexcept {
    auto* impl = static_cast<Impl*>(data);
    std::vector<int> signalNumbers;
    signalfd_siginfo info{};
    // Empties the non-blocking descriptor before any handler runs, because a handler that destroys
    // this object also closes `fd`.
    while (read(fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        signalNumbers.push_back(static_cast<int>(info.ssi_signo));
    }
    // The handler may well destroy this object (quitting usually does), so it is called
    // through copies, and not again once the source has been destroyed.
    GSource* source = impl->source;
    const auto onSignal = impl->onSignal;
    for (int signalNumber : signalNumbers) {
        // GLib holds its own reference while it dispatches, so `source` can still be asked after
        // the destructor has dropped ours.
        if (g_source_is_destroyed(source)) return G_SOURCE_REMOVE;
        onSignal(signalNumber);
    }
    return G_SOURCE_CONTINUE;
}

}  // namespace vorlith::platform
