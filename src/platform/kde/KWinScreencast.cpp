#include "platform/kde/KWinScreencast.hpp"

#include "base/PlatformError.hpp"
#include "platform/wayland/WaylandConnection.hpp"

#include "zkde-screencast-unstable-v1-client-protocol.h"

#include <wayland-client.h>

#include <algorithm>
#include <cstring>
#include <optional>

namespace {

// Version 1 has the output and window casts, all this program asks for.
constexpr std::uint32_t boundVersion = 1;
constexpr auto createDeadline = std::chrono::seconds(5);

PlatformError castError(const std::string& what)
{
    return PlatformError("KWin", 0, what);
}

} // namespace

struct KWinScreencast::Stream {
    zkde_screencast_stream_unstable_v1* proxy = nullptr;
    std::optional<std::uint32_t> node;
    std::optional<std::string> failure;
    bool closed = false;

    ~Stream()
    {
        if (proxy)
            zkde_screencast_stream_unstable_v1_close(proxy);
    }
};

namespace {

KWinScreencast::Stream* streamOf(void* data)
{
    return static_cast<KWinScreencast::Stream*>(data);
}

const zkde_screencast_stream_unstable_v1_listener streamListener = {
    .closed = [](void* data, zkde_screencast_stream_unstable_v1*) { streamOf(data)->closed = true; },
    .created = [](void* data, zkde_screencast_stream_unstable_v1*, std::uint32_t node) { streamOf(data)->node = node; },
    .failed = [](void* data, zkde_screencast_stream_unstable_v1*,
                 const char* error) { streamOf(data)->failure = error && *error ? error : "no reason given"; },
};

const wl_registry_listener registryListener = {
    .global =
        [](void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t) {
            auto& screencast = *static_cast<zkde_screencast_unstable_v1**>(data);
            if (screencast || std::strcmp(interface, zkde_screencast_unstable_v1_interface.name) != 0)
                return;
            screencast = static_cast<zkde_screencast_unstable_v1*>(
                wl_registry_bind(registry, name, &zkde_screencast_unstable_v1_interface, boundVersion));
        },
    // KWin withdrawing the cast from this program ends its streams too; their closed events
    // say so.
    .global_remove = [](void*, wl_registry*, std::uint32_t) {},
};

} // namespace

KWinScreencast::KWinScreencast() = default;

KWinScreencast::~KWinScreencast()
{
    detach();
}

void KWinScreencast::attach(WaylandSession& session)
{
    detach();
    registry_ = wl_display_get_registry(session.display());
    wl_registry_add_listener(registry_, &registryListener, &screencast_);
    session.roundtrip();
}

void KWinScreencast::detach()
{
    streams_.clear();
    if (screencast_)
        zkde_screencast_unstable_v1_destroy(screencast_);
    screencast_ = nullptr;
    if (registry_)
        wl_registry_destroy(registry_);
    registry_ = nullptr;
}

bool KWinScreencast::offered() const
{
    return screencast_ != nullptr;
}

template <typename Request> KWinScreencast::Cast KWinScreencast::cast(WaylandSession& session, Request&& request)
{
    if (!screencast_)
        throw castError("KWin does not offer its screen cast (zkde_screencast_unstable_v1) to this program");
    auto stream = std::make_unique<Stream>();
    stream->proxy = request();
    zkde_screencast_stream_unstable_v1_add_listener(stream->proxy, &streamListener, stream.get());
    Stream& made = *stream;
    session.dispatchUntil([&] { return made.node || made.failure || made.closed; },
                          std::chrono::duration_cast<std::chrono::milliseconds>(createDeadline));
    if (!made.node)
        throw castError("KWin made no screen cast: " + made.failure.value_or("the cast was closed"));
    const Cast cast{nextID_++, *made.node};
    streams_.emplace(cast.id, std::move(stream));
    return cast;
}

KWinScreencast::Cast KWinScreencast::castOutput(WaylandSession& session, std::uint32_t outputID, bool pointer)
{
    wl_output* output = session.output(outputID);
    if (!output)
        throw castError("the output is gone");
    return cast(session, [&] {
        return zkde_screencast_unstable_v1_stream_output(
            screencast_, output,
            pointer ? ZKDE_SCREENCAST_UNSTABLE_V1_POINTER_EMBEDDED : ZKDE_SCREENCAST_UNSTABLE_V1_POINTER_HIDDEN);
    });
}

KWinScreencast::Cast KWinScreencast::castWindow(WaylandSession& session, const std::string& uuid, bool pointer)
{
    return cast(session, [&] {
        return zkde_screencast_unstable_v1_stream_window(
            screencast_, uuid.c_str(),
            pointer ? ZKDE_SCREENCAST_UNSTABLE_V1_POINTER_EMBEDDED : ZKDE_SCREENCAST_UNSTABLE_V1_POINTER_HIDDEN);
    });
}

bool KWinScreencast::isOpen(std::uint64_t id) const
{
    const auto found = streams_.find(id);
    return found != streams_.end() && !found->second->closed && !found->second->failure;
}

void KWinScreencast::close(std::uint64_t id)
{
    streams_.erase(id);
}
