#include "platform/kde/KdeClipboard.hpp"

#include "base/PlatformError.hpp"

#include "data-control-unstable-v1-client-protocol.h"
#include "ext-data-control-v1-client-protocol.h"

#include <wayland-client.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <future>
#include <poll.h>
#include <string_view>
#include <unistd.h>
#include <vector>

std::optional<DataControlProtocol> chooseDataControl(const std::vector<std::string>& offered)
{
    const auto has = [&](std::string_view name) { return std::find(offered.begin(), offered.end(), name) != offered.end(); };
    if (has(dataControlInterface(DataControlProtocol::standard)))
        return DataControlProtocol::standard;
    if (has(dataControlInterface(DataControlProtocol::wlroots)))
        return DataControlProtocol::wlroots;
    return std::nullopt;
}

const char* dataControlInterface(DataControlProtocol protocol)
{
    return protocol == DataControlProtocol::standard ? "ext_data_control_manager_v1" : "zwlr_data_control_manager_v1";
}

namespace {

using Clock = std::chrono::steady_clock;

// What is kept of the clipboard at most; more is refused rather than cut.
constexpr std::size_t largestKept = 16u << 20;
constexpr std::size_t mostForms = 64;
constexpr auto ownerAnswers = std::chrono::seconds(1);
constexpr auto clientTakes = std::chrono::milliseconds(3000);
constexpr auto transferEnds = std::chrono::milliseconds(200);
const char* const textForms[] = {"text/plain;charset=utf-8", "text/plain", "UTF8_STRING", "STRING", "TEXT"};

// The two clipboard protocols have the same requests and events in the same order, under two
// names: one code path drives either, through the interfaces of the one bound. The requests
// are sent by their place in both, which the compiler holds to the generated code of each.
struct DataControlInterfaces {
    const wl_interface* manager;
    const wl_interface* device;
    const wl_interface* source;
    const wl_interface* offer;
};

const DataControlInterfaces& interfacesOf(DataControlProtocol protocol)
{
    static const DataControlInterfaces standard{&ext_data_control_manager_v1_interface,
                                                &ext_data_control_device_v1_interface,
                                                &ext_data_control_source_v1_interface,
                                                &ext_data_control_offer_v1_interface};
    static const DataControlInterfaces wlroots{&zwlr_data_control_manager_v1_interface,
                                               &zwlr_data_control_device_v1_interface,
                                               &zwlr_data_control_source_v1_interface,
                                               &zwlr_data_control_offer_v1_interface};
    return protocol == DataControlProtocol::standard ? standard : wlroots;
}

constexpr std::uint32_t createSource = EXT_DATA_CONTROL_MANAGER_V1_CREATE_DATA_SOURCE;
constexpr std::uint32_t getDevice = EXT_DATA_CONTROL_MANAGER_V1_GET_DATA_DEVICE;
constexpr std::uint32_t destroyManager = EXT_DATA_CONTROL_MANAGER_V1_DESTROY;
constexpr std::uint32_t setSelection = EXT_DATA_CONTROL_DEVICE_V1_SET_SELECTION;
constexpr std::uint32_t destroyDevice = EXT_DATA_CONTROL_DEVICE_V1_DESTROY;
constexpr std::uint32_t offerForm = EXT_DATA_CONTROL_SOURCE_V1_OFFER;
constexpr std::uint32_t destroySource = EXT_DATA_CONTROL_SOURCE_V1_DESTROY;
constexpr std::uint32_t receiveForm = EXT_DATA_CONTROL_OFFER_V1_RECEIVE;
constexpr std::uint32_t destroyOffer = EXT_DATA_CONTROL_OFFER_V1_DESTROY;
static_assert(createSource == ZWLR_DATA_CONTROL_MANAGER_V1_CREATE_DATA_SOURCE
              && getDevice == ZWLR_DATA_CONTROL_MANAGER_V1_GET_DATA_DEVICE
              && destroyManager == ZWLR_DATA_CONTROL_MANAGER_V1_DESTROY
              && setSelection == ZWLR_DATA_CONTROL_DEVICE_V1_SET_SELECTION
              && destroyDevice == ZWLR_DATA_CONTROL_DEVICE_V1_DESTROY
              && offerForm == ZWLR_DATA_CONTROL_SOURCE_V1_OFFER && destroySource == ZWLR_DATA_CONTROL_SOURCE_V1_DESTROY
              && receiveForm == ZWLR_DATA_CONTROL_OFFER_V1_RECEIVE && destroyOffer == ZWLR_DATA_CONTROL_OFFER_V1_DESTROY);

void destroy(wl_proxy* proxy, std::uint32_t opcode)
{
    wl_proxy_marshal_flags(proxy, opcode, nullptr, wl_proxy_get_version(proxy), WL_MARSHAL_FLAG_DESTROY);
}

// The events, in the order of both protocols; the primary selection is the standard one's only
// (the older one's from version 2, which is not bound).
struct DeviceListener {
    void (*dataOffer)(void* data, wl_proxy* device, wl_proxy* offer);
    void (*selection)(void* data, wl_proxy* device, wl_proxy* offer);
    void (*finished)(void* data, wl_proxy* device);
    void (*primarySelection)(void* data, wl_proxy* device, wl_proxy* offer);
};
struct SourceListener {
    void (*send)(void* data, wl_proxy* source, const char* form, std::int32_t fd);
    void (*cancelled)(void* data, wl_proxy* source);
};
struct OfferListener {
    void (*offer)(void* data, wl_proxy* offer, const char* form);
};
static_assert(sizeof(DeviceListener) == sizeof(ext_data_control_device_v1_listener)
              && sizeof(SourceListener) == sizeof(ext_data_control_source_v1_listener)
              && sizeof(OfferListener) == sizeof(ext_data_control_offer_v1_listener));

template <typename Listener> void listen(wl_proxy* proxy, const Listener& listener, void* data)
{
    wl_proxy_add_listener(proxy, reinterpret_cast<void (**)(void)>(const_cast<Listener*>(&listener)), data);
}

PlatformError clipboardError(const std::string& why)
{
    return PlatformError("Wayland", 0, why);
}

// Writes all of `data` to a pipe a client reads, then closes it; a client that went away
// loses the rest.
void writeAll(int fd, const std::string& data)
{
    const int flags = fcntl(fd, F_GETFL);
    fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t wrote = ::write(fd, data.data() + done, data.size() - done);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            break;
        done += static_cast<std::size_t>(wrote);
    }
    ::close(fd);
}

} // namespace

struct KdeClipboard::State {
    // One selection offer as the compositor describes it.
    struct Offer {
        wl_proxy* proxy = nullptr;
        std::vector<std::string> forms;
    };
    // One source of ours and what it serves, by form.
    struct Source {
        State* state = nullptr;
        wl_proxy* proxy = nullptr;
        std::map<std::string, std::string> forms;
        unsigned fetches = 0;

        Source() = default;
        Source(const Source&) = delete;
        Source& operator=(const Source&) = delete;
        // A source replaced or cancelled is gone for good: no event of it may come after.
        ~Source()
        {
            if (proxy)
                destroy(proxy, destroySource);
        }
    };

    wl_display* display = nullptr;
    wl_registry* registry = nullptr;
    wl_seat* seat = nullptr;
    // The clipboard protocols offered, by registry name.
    std::map<DataControlProtocol, std::uint32_t> offered;
    const DataControlInterfaces* interfaces = nullptr;
    wl_proxy* manager = nullptr;
    wl_proxy* device = nullptr;
    std::map<wl_proxy*, std::unique_ptr<Offer>> offers;
    Offer* selection = nullptr;
    Offer* primary = nullptr;
    // The source whose selection stands (ours), else nothing.
    std::unique_ptr<Source> current;
    bool failed = false;

    ~State()
    {
        current.reset();
        for (auto& [proxy, offer] : offers)
            destroy(proxy, destroyOffer);
        if (device)
            destroy(device, destroyDevice);
        if (manager)
            destroy(manager, destroyManager);
        if (seat)
            wl_seat_destroy(seat);
        if (registry)
            wl_registry_destroy(registry);
        if (display)
            wl_display_disconnect(display);
    }

    void connect();
    std::map<std::string, std::string> saveCurrent();
    Source& offer(std::map<std::string, std::string> forms);
    void clear();
    // The offer that stood in `slot` is done with once another takes its place.
    void replace(Offer*& slot, wl_proxy* proxy);
};

namespace {

void onGlobal(void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t)
{
    auto& state = *static_cast<KdeClipboard::State*>(data);
    const std::string_view kind = interface;
    if (kind == wl_seat_interface.name && !state.seat)
        state.seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    for (const auto protocol : {DataControlProtocol::standard, DataControlProtocol::wlroots})
        if (kind == dataControlInterface(protocol))
            state.offered.emplace(protocol, name);
}

void onGlobalRemove(void*, wl_registry*, std::uint32_t) {}

const wl_registry_listener registryListener = {onGlobal, onGlobalRemove};

const OfferListener offerListener = {[](void* data, wl_proxy*, const char* form) {
    auto& offer = *static_cast<KdeClipboard::State::Offer*>(data);
    if (offer.forms.size() < mostForms)
        offer.forms.emplace_back(form);
}};

const DeviceListener deviceListener = {
    .dataOffer =
        [](void* data, wl_proxy*, wl_proxy* proxy) {
            auto& state = *static_cast<KdeClipboard::State*>(data);
            auto offer = std::make_unique<KdeClipboard::State::Offer>();
            offer->proxy = proxy;
            listen(proxy, offerListener, offer.get());
            state.offers[proxy] = std::move(offer);
        },
    .selection =
        [](void* data, wl_proxy*, wl_proxy* proxy) {
            auto& state = *static_cast<KdeClipboard::State*>(data);
            state.replace(state.selection, proxy);
        },
    .finished = [](void* data, wl_proxy*) { static_cast<KdeClipboard::State*>(data)->failed = true; },
    // Not ours to keep: only followed, so that its offers do not pile up.
    .primarySelection =
        [](void* data, wl_proxy*, wl_proxy* proxy) {
            auto& state = *static_cast<KdeClipboard::State*>(data);
            state.replace(state.primary, proxy);
        },
};

const SourceListener sourceListener = {
    .send =
        [](void* data, wl_proxy*, const char* form, std::int32_t fd) {
            auto& source = *static_cast<KdeClipboard::State::Source*>(data);
            const auto found = source.forms.find(form);
            if (found == source.forms.end()) {
                ::close(fd);
                return;
            }
            writeAll(fd, found->second);
            ++source.fetches;
        },
    .cancelled =
        [](void* data, wl_proxy*) {
            auto& source = *static_cast<KdeClipboard::State::Source*>(data);
            // Something else was copied: the clipboard is theirs now.
            if (source.state->current.get() == &source)
                source.state->current.reset();
        },
};

} // namespace

void KdeClipboard::State::replace(Offer*& slot, wl_proxy* proxy)
{
    if (slot && slot->proxy != proxy) {
        wl_proxy* old = slot->proxy;
        slot = nullptr;
        destroy(old, destroyOffer);
        offers.erase(old);
    }
    const auto found = proxy ? offers.find(proxy) : offers.end();
    slot = found == offers.end() ? nullptr : found->second.get();
}

void KdeClipboard::State::connect()
{
    if (display)
        return;
    display = wl_display_connect(nullptr);
    if (!display) {
        failed = true;
        return;
    }
    registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registryListener, this);
    wl_display_roundtrip(display);
    std::vector<std::string> names;
    for (const auto& [protocol, name] : offered)
        names.emplace_back(dataControlInterface(protocol));
    const auto chosen = chooseDataControl(names);
    if (seat && chosen) {
        interfaces = &interfacesOf(*chosen);
        manager = static_cast<wl_proxy*>(wl_registry_bind(registry, offered.at(*chosen), interfaces->manager, 1));
        device = wl_proxy_marshal_flags(manager, getDevice, interfaces->device, 1, 0, nullptr, seat);
        listen(device, deviceListener, this);
        wl_display_roundtrip(display);
    }
}

std::map<std::string, std::string> KdeClipboard::State::saveCurrent()
{
    if (current)
        return current->forms;
    std::map<std::string, std::string> forms;
    if (!selection)
        return forms;
    std::size_t kept = 0;
    for (const std::string& form : selection->forms) {
        // The X selection's questions, which some toolkits list among the forms, are answered
        // by whoever holds the clipboard, not kept.
        if (forms.contains(form) || form == "TARGETS" || form == "MULTIPLE" || form == "TIMESTAMP"
            || form == "SAVE_TARGETS" || form == "DELETE")
            continue;
        int pipe[2];
        if (::pipe2(pipe, O_CLOEXEC) != 0)
            throw clipboardError("no pipe to read the clipboard through");
        wl_proxy_marshal_flags(selection->proxy, receiveForm, nullptr, 1, 0, form.c_str(), pipe[1]);
        ::close(pipe[1]);
        wl_display_flush(display);
        std::string data;
        const auto until = Clock::now() + ownerAnswers;
        char buffer[1 << 16];
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
            pollfd ready{pipe[0], POLLIN, 0};
            if (left <= 0 || ::poll(&ready, 1, static_cast<int>(left)) == 0) {
                ::close(pipe[0]);
                throw clipboardError("the application that holds the clipboard does not answer for \"" + form.substr(0, 64)
                                     + "\", so the clipboard cannot be kept");
            }
            const ssize_t got = ::read(pipe[0], buffer, sizeof buffer);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            kept += static_cast<std::size_t>(got);
            if (kept > largestKept) {
                ::close(pipe[0]);
                throw clipboardError("the clipboard holds more than can be kept while text is pasted");
            }
            data.append(buffer, static_cast<std::size_t>(got));
        }
        ::close(pipe[0]);
        forms.emplace(form, std::move(data));
    }
    return forms;
}

KdeClipboard::State::Source& KdeClipboard::State::offer(std::map<std::string, std::string> forms)
{
    auto source = std::make_unique<Source>();
    source->state = this;
    source->forms = std::move(forms);
    source->proxy = wl_proxy_marshal_flags(manager, createSource, interfaces->source, 1, 0, nullptr);
    listen(source->proxy, sourceListener, source.get());
    for (const auto& [form, data] : source->forms)
        wl_proxy_marshal_flags(source->proxy, offerForm, nullptr, 1, 0, form.c_str());
    wl_proxy_marshal_flags(device, setSelection, nullptr, 1, 0, source->proxy);
    current = std::move(source);
    wl_display_roundtrip(display);
    if (!current)
        throw clipboardError("the clipboard could not be taken to paste through");
    return *current;
}

void KdeClipboard::State::clear()
{
    wl_proxy_marshal_flags(device, setSelection, nullptr, 1, 0, nullptr);
    wl_display_roundtrip(display);
    current.reset();
}

KdeClipboard::KdeClipboard() : state_(std::make_unique<State>())
{
    if (::pipe2(wake_, O_CLOEXEC) == 0)
        server_ = std::thread([this] { serve(); });
}

KdeClipboard::~KdeClipboard()
{
    {
        std::lock_guard lock(lock_);
        stopping_ = true;
    }
    if (server_.joinable()) {
        const char stop = 0;
        [[maybe_unused]] const auto written = ::write(wake_[1], &stop, 1);
        server_.join();
    }
    for (int fd : wake_)
        if (fd >= 0)
            ::close(fd);
}

void KdeClipboard::serve()
{
    for (;;) {
        std::deque<std::function<void()>> work;
        {
            std::lock_guard lock(lock_);
            if (stopping_) {
                state_.reset();
                return;
            }
            work.swap(work_);
        }
        for (auto& job : work)
            job();
        wl_display* display = state_->display;
        if (display && wl_display_flush(display) < 0 && errno != EAGAIN)
            state_->failed = true;
        pollfd ready[2] = {{wake_[0], POLLIN, 0}, {display && !state_->failed ? wl_display_get_fd(display) : -1, POLLIN, 0}};
        ::poll(ready, 2, -1);
        if (ready[0].revents) {
            char drained[64];
            [[maybe_unused]] const auto got = ::read(wake_[0], drained, sizeof drained);
        }
        if (ready[1].revents & (POLLERR | POLLHUP)) {
            state_->failed = true;
        } else if (ready[1].revents & POLLIN) {
            if (wl_display_dispatch(display) < 0)
                state_->failed = true;
            changed_.notify_all();
        }
    }
}

void KdeClipboard::onServer(const std::function<void(State&)>& work)
{
    if (!server_.joinable())
        throw clipboardError("the clipboard cannot be served");
    std::promise<void> done;
    auto finished = done.get_future();
    {
        std::lock_guard lock(lock_);
        work_.push_back([&] {
            try {
                work(*state_);
                done.set_value();
            } catch (...) {
                done.set_exception(std::current_exception());
            }
        });
    }
    const char wake = 0;
    [[maybe_unused]] const auto written = ::write(wake_[1], &wake, 1);
    finished.get();
}

bool KdeClipboard::available()
{
    bool offered = false;
    try {
        onServer([&](State& state) {
            state.connect();
            offered = !state.failed && state.device;
        });
    } catch (const std::exception&) {
    }
    return offered;
}

void KdeClipboard::pasteWith(const std::string& utf8, const std::function<void()>& paste)
{
    std::lock_guard pasting(pasteLock_);
    std::map<std::string, std::string> saved;
    State::Source* text = nullptr;
    onServer([&](State& state) {
        state.connect();
        if (state.failed || !state.device)
            throw clipboardError("the desktop offers no clipboard to paste through");
        // Nothing is pasted unless the clipboard can be given back as it was.
        saved = state.saveCurrent();
        std::map<std::string, std::string> forms;
        for (const char* form : textForms)
            forms.emplace(form, utf8);
        text = &state.offer(std::move(forms));
    });
    const auto giveBack = [&] {
        onServer([&](State& state) {
            // Whatever was copied meanwhile by someone else stays.
            if (state.current.get() != text)
                return;
            if (saved.empty())
                state.clear();
            else
                state.offer(std::move(saved));
        });
    };
    bool taken = false;
    try {
        // Only a fetch after the paste key is the paste: the compositor's bridge to its X
        // clients may read a new clipboard at once.
        unsigned before = 0;
        onServer([&](State& state) { before = state.current.get() == text ? text->fetches : 0; });
        paste();
        const auto until = Clock::now() + clientTakes;
        while (!taken && Clock::now() < until) {
            onServer([&](State& state) { taken = state.current.get() == text && text->fetches > before; });
            if (!taken)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // A toolkit that hears of a new clipboard drops a paste it is still reading (seen:
        // the pasted text lost), so the text stays a moment after it was taken.
        if (taken)
            std::this_thread::sleep_for(transferEnds);
    } catch (...) {
        giveBack();
        throw;
    }
    giveBack();
    if (!taken)
        throw clipboardError("nothing took the pasted text: no text field has the keyboard focus");
}
