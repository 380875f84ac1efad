#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

class WaylandSession;
struct wl_registry;
struct zkde_screencast_unstable_v1;

// KWin's screen cast (zkde_screencast_unstable_v1), which KWin offers only to programs a desktop
// file trusts: a PipeWire stream of an output or of one window, which KWin makes a node of the
// session's PipeWire and feeds while the cast is open. Kept on a Wayland connection shared with
// other work: attach() on each new session, detach() before it ends, the rest under the
// connection's lock.
class KWinScreencast {
public:
    KWinScreencast();
    ~KWinScreencast();
    KWinScreencast(const KWinScreencast&) = delete;
    KWinScreencast& operator=(const KWinScreencast&) = delete;

    // Looks for KWin's screen cast on the session and binds it when offered.
    void attach(WaylandSession& session);
    // Closes every cast and destroys every object made on the session.
    void detach();
    bool offered() const;

    // One cast, by a number of ours that is never used again.
    struct Cast {
        std::uint64_t id = 0;
        std::uint32_t node = 0; // the PipeWire node KWin feeds
    };
    // A cast of the output (by its registry name) or of a window (by KWin's uuid), with the
    // pointer drawn in or left out, once KWin has made its node. Throws PlatformError when KWin
    // refuses or does not offer the cast, WaylandConnectionLost and WaylandNoAnswer.
    Cast castOutput(WaylandSession& session, std::uint32_t outputID, bool pointer);
    Cast castWindow(WaylandSession& session, const std::string& uuid, bool pointer);
    // Whether KWin still feeds the cast.
    bool isOpen(std::uint64_t id) const;
    // Ends the cast; nothing when it is gone already.
    void close(std::uint64_t id);

    struct Stream;

private:
    template <typename Request> Cast cast(WaylandSession& session, Request&& request);

    wl_registry* registry_ = nullptr;
    zkde_screencast_unstable_v1* screencast_ = nullptr;
    std::uint64_t nextID_ = 1;
    std::map<std::uint64_t, std::unique_ptr<Stream>> streams_;
};
