#include "platform/gnome/GnomeEiInput.hpp"

#include "base/PlatformError.hpp"
#include "platform/wayland/WaylandSeatKeymap.hpp"

#include <libei.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

// Linux input codes of the keys that reach a keysym's level.
constexpr std::uint32_t keyLeftShift = 42, keyRightAlt = 100;
// The server answers a ping within a frame or two; a desktop that does not within this is stuck.
constexpr auto settleDeadline = std::chrono::seconds(3);
// One wheel click in the protocol's discrete steps.
constexpr std::int32_t stepsPerClick = 120;

PlatformError eiError(const std::string& why)
{
    return PlatformError("EIS", 0, why);
}

} // namespace

struct GnomeEiInput::State {
    ei* context = nullptr;
    ei_seat* seat = nullptr;
    std::vector<ei_device*> devices; // each with a reference of ours
    std::vector<ei_device*> resumed;
    bool disconnected = false;
    std::uint32_t sequence = 0;
    // The ping type shares its name with the call that sends it.
    struct ei_ping* awaited = nullptr;
    bool ponged = false;
    std::optional<std::map<std::uint32_t, WaylandKeyPlace>> keyPlaces;
    // Key codes down, counted: a modifier the user holds is not released by a level's Shift.
    std::map<std::uint32_t, int> keysDown;
    // Keysyms down and the code each went down on, so that each comes up where it went down.
    std::map<std::uint32_t, std::uint32_t> keysymCodes;

    ~State()
    {
        for (ei_device* device : devices)
            ei_device_unref(device);
        if (seat)
            ei_seat_unref(seat);
        if (awaited)
            ei_ping_unref(awaited);
        if (context)
            ei_unref(context);
    }

    void readKeymap(ei_device* device)
    {
        ei_keymap* keymap = ei_device_keyboard_get_keymap(device);
        if (!keymap || ei_keymap_get_type(keymap) != EI_KEYMAP_TYPE_XKB)
            return;
        const std::size_t size = ei_keymap_get_size(keymap);
        if (size == 0 || size > (64u << 20))
            return;
        void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, ei_keymap_get_fd(keymap), 0);
        if (mapped == MAP_FAILED)
            return;
        const char* text = static_cast<const char*>(mapped);
        keyPlaces = layoutKeyPlaces(std::string(text, ::strnlen(text, size)));
        ::munmap(mapped, size);
    }

    void forget(ei_device* device)
    {
        std::erase(resumed, device);
        if (const auto found = std::find(devices.begin(), devices.end(), device); found != devices.end()) {
            ei_device_unref(device);
            devices.erase(found);
        }
    }

    void handle(ei_event* event)
    {
        switch (ei_event_get_type(event)) {
        case EI_EVENT_DISCONNECT:
            disconnected = true;
            break;
        case EI_EVENT_SEAT_ADDED:
            // The desktop offers one seat; everything we send goes there.
            if (!seat) {
                seat = ei_seat_ref(ei_event_get_seat(event));
                ei_seat_bind_capabilities(seat, EI_DEVICE_CAP_POINTER_ABSOLUTE, EI_DEVICE_CAP_BUTTON,
                                          EI_DEVICE_CAP_SCROLL, EI_DEVICE_CAP_KEYBOARD, nullptr);
            }
            break;
        case EI_EVENT_SEAT_REMOVED:
            if (ei_event_get_seat(event) == seat)
                seat = ei_seat_unref(seat);
            break;
        case EI_EVENT_DEVICE_ADDED: {
            ei_device* device = ei_event_get_device(event);
            devices.push_back(ei_device_ref(device));
            if (ei_device_has_capability(device, EI_DEVICE_CAP_KEYBOARD))
                readKeymap(device);
            break;
        }
        case EI_EVENT_DEVICE_REMOVED:
            forget(ei_event_get_device(event));
            break;
        case EI_EVENT_DEVICE_PAUSED:
            std::erase(resumed, ei_event_get_device(event));
            break;
        case EI_EVENT_DEVICE_RESUMED: {
            ei_device* device = ei_event_get_device(event);
            if (std::find(resumed.begin(), resumed.end(), device) == resumed.end())
                resumed.push_back(device);
            // Emulating from now on, as a remote desktop does for the whole session.
            ei_device_start_emulating(device, ++sequence);
            break;
        }
        case EI_EVENT_PONG:
            if (ei_event_pong_get_ping(event) == awaited)
                ponged = true;
            break;
        default:
            break;
        }
    }

    void dispatch()
    {
        ei_dispatch(context);
        while (ei_event* event = ei_get_event(context)) {
            handle(event);
            ei_event_unref(event);
        }
    }

    // Dispatches until `done` holds, the server goes or the time is up; whether `done` holds.
    bool dispatchUntil(const std::function<bool()>& done, std::chrono::milliseconds deadline)
    {
        const auto until = std::chrono::steady_clock::now() + deadline;
        for (;;) {
            dispatch();
            if (done())
                return true;
            if (disconnected)
                return false;
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return false;
            pollfd waiting{ei_get_fd(context), POLLIN, 0};
            if (::poll(&waiting, 1, static_cast<int>(left.count()) + 1) < 0 && errno != EINTR)
                return false;
        }
    }

    // The resumed device that can do `capability`, the absolute pointer first: buttons and the
    // wheel go with the pointer that placed them.
    ei_device* deviceFor(ei_device_capability capability)
    {
        ei_device* found = nullptr;
        for (ei_device* device : resumed) {
            if (!ei_device_has_capability(device, capability))
                continue;
            if (ei_device_has_capability(device, EI_DEVICE_CAP_POINTER_ABSOLUTE))
                return device;
            if (!found)
                found = device;
        }
        return found;
    }

    bool ready()
    {
        return deviceFor(EI_DEVICE_CAP_POINTER_ABSOLUTE) && deviceFor(EI_DEVICE_CAP_BUTTON)
            && deviceFor(EI_DEVICE_CAP_SCROLL) && deviceFor(EI_DEVICE_CAP_KEYBOARD) && keyPlaces;
    }

    ei_device* use(ei_device_capability capability, const char* what)
    {
        dispatch();
        if (disconnected)
            throw eiError("the desktop's input server ended the connection");
        ei_device* device = deviceFor(capability);
        if (!device)
            throw eiError(std::string("the desktop's input server offers no ") + what + " now");
        return device;
    }

    void frame(ei_device* device) { ei_device_frame(device, ei_now(context)); }

    void key(std::uint32_t code, bool pressed)
    {
        ei_device* keyboard = use(EI_DEVICE_CAP_KEYBOARD, "keyboard");
        int& count = keysDown[code];
        if (pressed ? count == 0 : count == 1) {
            ei_device_keyboard_key(keyboard, code, pressed);
            frame(keyboard);
        }
        count += pressed ? 1 : -1;
        if (count <= 0)
            keysDown.erase(code);
    }
};

GnomeEiInput::GnomeEiInput(std::unique_ptr<State> state) : state_(std::move(state)) {}

GnomeEiInput::~GnomeEiInput() = default;

std::unique_ptr<GnomeEiInput> GnomeEiInput::connect(int fd, std::chrono::milliseconds deadline)
{
    auto state = std::make_unique<State>();
    state->context = ei_new_sender(nullptr);
    if (!state->context) {
        ::close(fd);
        throw eiError("no input-server context could be made");
    }
    ei_configure_name(state->context, "Velmar Computer Use");
    // The context owns the descriptor from here, also when the set-up fails.
    if (const int r = ei_setup_backend_fd(state->context, fd); r < 0)
        throw PlatformError("EIS", -r, std::string("the desktop's input server cannot be reached: ") + std::strerror(-r));
    if (!state->dispatchUntil([&] { return state->ready(); }, deadline))
        throw eiError(state->disconnected ? "the desktop's input server ended the connection"
                                          : "the desktop's input server gave no pointer and keyboard in time");
    return std::unique_ptr<GnomeEiInput>(new GnomeEiInput(std::move(state)));
}

void GnomeEiInput::pointerMotion(double x, double y)
{
    ei_device* pointer = state_->use(EI_DEVICE_CAP_POINTER_ABSOLUTE, "absolute pointer");
    // The server drops a position outside its regions without a word: say so instead.
    bool inside = ei_device_get_region(pointer, 0) == nullptr;
    for (std::size_t i = 0; ei_region* region = ei_device_get_region(pointer, i); ++i)
        inside = inside || ei_region_contains(region, x, y);
    if (!inside)
        throw eiError("the position " + std::to_string(x) + ", " + std::to_string(y) +
                      " is outside every screen the desktop's input server covers");
    ei_device_pointer_motion_absolute(pointer, x, y);
    state_->frame(pointer);
}

void GnomeEiInput::pointerButton(std::int32_t button, bool pressed)
{
    ei_device* device = state_->use(EI_DEVICE_CAP_BUTTON, "pointer buttons");
    ei_device_button_button(device, static_cast<std::uint32_t>(button), pressed);
    state_->frame(device);
}

void GnomeEiInput::wheel(std::uint32_t axis, std::int32_t clicks)
{
    ei_device* device = state_->use(EI_DEVICE_CAP_SCROLL, "wheel");
    ei_device_scroll_discrete(device, axis == 1 ? clicks * stepsPerClick : 0, axis == 0 ? clicks * stepsPerClick : 0);
    state_->frame(device);
}

void GnomeEiInput::keysym(std::uint32_t keysym, bool pressed)
{
    State& state = *state_;
    if (!pressed) {
        const auto held = state.keysymCodes.find(keysym);
        if (held == state.keysymCodes.end())
            return;
        const std::uint32_t code = held->second;
        state.keysymCodes.erase(held);
        state.key(code, false);
        return;
    }
    const auto place = state.keyPlaces ? state.keyPlaces->find(keysym)
                                       : std::map<std::uint32_t, WaylandKeyPlace>::const_iterator{};
    if (!state.keyPlaces || place == state.keyPlaces->end()) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "0x%x", keysym);
        throw eiError(std::string("the keyboard layout has no key for keysym ") + hex);
    }
    const WaylandKeyPlace& at = place->second;
    // The level's modifiers are held for the press only, as a typist does.
    if (at.shift)
        state.key(keyLeftShift, true);
    if (at.levelThree)
        state.key(keyRightAlt, true);
    state.key(at.code, true);
    if (at.levelThree)
        state.key(keyRightAlt, false);
    if (at.shift)
        state.key(keyLeftShift, false);
    state.keysymCodes[keysym] = at.code;
}

void GnomeEiInput::keycode(std::int32_t keycode, bool pressed)
{
    state_->key(static_cast<std::uint32_t>(keycode), pressed);
}

std::optional<std::set<std::uint32_t>> GnomeEiInput::keysyms()
{
    state_->dispatch();
    if (!state_->keyPlaces)
        return std::nullopt;
    std::set<std::uint32_t> keysyms;
    for (const auto& [keysym, place] : *state_->keyPlaces)
        keysyms.insert(keysym);
    return keysyms;
}

void GnomeEiInput::settle()
{
    State& state = *state_;
    if (state.awaited)
        state.awaited = ei_ping_unref(state.awaited);
    state.awaited = ei_new_ping(state.context);
    state.ponged = false;
    ei_ping(state.awaited);
    if (!state.dispatchUntil([&] { return state.ponged; }, settleDeadline))
        throw eiError(state.disconnected ? "the desktop's input server ended the connection"
                                         : "the desktop's input server did not take the events in time");
}

bool GnomeEiInput::open()
{
    state_->dispatch();
    return !state_->disconnected;
}
