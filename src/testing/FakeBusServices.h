#pragma once

#include <gio/gio.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vorlith::testing {

// A private dbus-daemon for one test, with services that the test plays. The services run
// on a thread of their own, so that the code under test may wait for their answers on the
// main thread.
class PrivateTestBus {
public:
    // Skips nothing by itself: check `isAvailable` (dbus-daemon installed) first.
    PrivateTestBus();
    // Serves on a bus already running at `address` (a test session's own), which it leaves
    // running.
    explicit PrivateTestBus(std::string address);
    ~PrivateTestBus();
    PrivateTestBus(const PrivateTestBus&) = delete;
    PrivateTestBus& operator=(const PrivateTestBus&) = delete;

    static bool isAvailable();
    const std::string& address() const { return address_; }

    // Runs `work` on the services' thread and waits for it.
    void onServiceThread(const std::function<void()>& work);
    GMainContext* serviceContext() const { return context_; }

private:
    void startServiceThread();

    GTestDBus* bus_ = nullptr;
    std::string address_;
    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    std::thread thread_;
};

// One service on a `PrivateTestBus`: owns a well-known name and serves objects whose
// properties the test sets. Setting a property sends PropertiesChanged, as real services
// do; methods answer through handlers the test gives.
class FakeBusService {
public:
    using Method = std::function<GVariant*(GVariant* parameters)>;

    FakeBusService(PrivateTestBus& bus, std::string name);
    ~FakeBusService();
    FakeBusService(const FakeBusService&) = delete;
    FakeBusService& operator=(const FakeBusService&) = delete;

    // Declares an object with one interface. `introspection` is the interface's XML
    // (<interface name=...>...</interface>); properties start as `initial`.
    void addObject(const std::string& path, const std::string& introspection,
                   std::map<std::string, GVariant*> initial = {}, std::map<std::string, Method> methods = {});

    // Changes a property and announces it. Takes a floating or owned reference to `value`.
    void setProperty(const std::string& path, const std::string& property, GVariant* value);
    void emitSignal(const std::string& path, const std::string& interface, const std::string& signal,
                    GVariant* parameters);
    // Gives the name up, as a service that exits does.
    void releaseName();

    const std::string& name() const { return name_; }

private:
    struct Object;
    PrivateTestBus& bus_;
    std::string name_;
    GDBusConnection* connection_ = nullptr;
    std::mutex mutex_;
    std::vector<std::unique_ptr<Object>> objects_;
};

}  // namespace vorlith::testing
