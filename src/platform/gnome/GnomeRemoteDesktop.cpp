#include "platform/gnome/GnomeRemoteDesktop.hpp"

#include "base/PlatformError.hpp"
#include "platform/gnome/GnomePortalInput.hpp"
#include "platform/gnome/GnomeRestoreToken.hpp"
#if VELMAR_WITH_LIBEI
#include "platform/gnome/GnomeEiInput.hpp"
#endif

namespace {

// How long the dialog may stay open before it is taken away unanswered.
constexpr auto dialogDeadline = std::chrono::minutes(5);
// The portal's device bits: keyboard and pointer.
constexpr std::uint32_t keyboardAndPointer = 1 | 2;

PlatformError notGranted(const std::string& why)
{
    return PlatformError("GNOME", 0, why);
}

// The input of a granted session: the desktop's input server where the portal connects us to
// one, else the portal's own events. Once the server is asked for, the portal refuses its own
// events for the session, so a server that then fails is an error, not a fall-back.
std::unique_ptr<GnomeInputDevice> openInput(PortalSession& session, const PortalStream& monitor)
{
#if VELMAR_WITH_LIBEI
    // The devices come within a frame or two of the connection.
    constexpr auto deviceDeadline = std::chrono::seconds(5);
    if (session.version().value_or(0) >= 2) {
        int fd = -1;
        try {
            fd = session.connectToEIS();
        } catch (const std::exception&) {
            // A portal whose desktop has no input server.
        }
        if (fd >= 0)
            return GnomeEiInput::connect(fd, deviceDeadline);
    }
#endif
    return std::make_unique<GnomePortalInput>(session, monitor);
}

} // namespace

GnomeRemoteDesktop::GnomeRemoteDesktop(std::filesystem::path tokenFile)
    : tokenFile_(std::move(tokenFile)), worker_("com.velmar.computer-use.gnome-remote-desktop")
{
}

GnomeRemoteDesktop::~GnomeRemoteDesktop()
{
    // A dialog still open goes away with the bus connection when the process ends.
    std::lock_guard lock(sessionLock_);
    if (session_)
        session_->close();
}

void GnomeRemoteDesktop::ask()
{
    {
        std::lock_guard lock(lock_);
        if (consent_ == Consent::asking)
            return;
        consent_ = Consent::asking;
    }
    worker_.async([this] { start(); });
}

void GnomeRemoteDesktop::resume()
{
    if (readRestoreToken(tokenFile_).empty())
        return;
    ask();
}

void GnomeRemoteDesktop::start()
{
    std::unique_ptr<PortalSession> session;
    std::unique_ptr<GnomeInputDevice> input;
    PortalAnswer answer;
    {
        // A granted session that still stands is kept: the user is not asked twice.
        std::lock_guard guard(sessionLock_);
        if (session_ && session_->sessionOpen()) {
            std::lock_guard lock(lock_);
            if (consent_ == Consent::asking)
                consent_ = Consent::granted;
            return;
        }
        input_.reset();
        session_.reset();
    }
    try {
        session = std::make_unique<PortalSession>(PortalSession::Kind::remoteDesktop);
        answer = session->start(readRestoreToken(tokenFile_), true,
                                std::chrono::duration_cast<std::chrono::seconds>(dialogDeadline));
    } catch (const std::exception& error) {
        answer.outcome = PortalAnswer::Outcome::failed;
        answer.reason = error.what();
    }
    Consent consent = Consent::failed;
    std::string detail = answer.reason;
    if (answer.outcome == PortalAnswer::Outcome::granted) {
        if ((answer.devices & keyboardAndPointer) == keyboardAndPointer && !answer.streams.empty()) {
            keepRestoreToken(tokenFile_, answer.restoreToken);
            try {
                input = openInput(*session, answer.streams.front());
                consent = Consent::granted;
                detail.clear();
            } catch (const std::exception& error) {
                detail = error.what();
                session->close();
            }
        } else {
            // Shared the screen but left "remote interaction" off: no input.
            consent = Consent::refused;
            detail = "the user did not allow remote interaction in the desktop's remote-desktop dialog";
            session->close();
        }
    } else if (answer.outcome == PortalAnswer::Outcome::refused) {
        consent = Consent::refused;
        detail = "the user refused remote interaction in the desktop's remote-desktop dialog";
    }
    std::lock_guard guard(sessionLock_);
    std::lock_guard lock(lock_);
    consent_ = consent;
    detail_ = detail;
    if (consent == Consent::granted) {
        session_ = std::move(session);
        input_ = std::move(input);
    }
}

GnomeRemoteDesktop::Consent GnomeRemoteDesktop::consent()
{
    {
        std::lock_guard lock(lock_);
        if (consent_ != Consent::granted)
            return consent_;
    }
    // The session may have ended since: the user stopped it from the desktop's menu, or the
    // desktop went away. try_lock: a post in progress shows the session stands.
    std::unique_lock guard(sessionLock_, std::try_to_lock);
    if (guard.owns_lock() && (!session_ || !session_->sessionOpen() || !input_ || !input_->open())) {
        input_.reset();
        session_.reset();
        std::lock_guard lock(lock_);
        consent_ = Consent::notAsked;
    }
    std::lock_guard lock(lock_);
    return consent_;
}

std::string GnomeRemoteDesktop::detail()
{
    switch (consent()) {
    case Consent::notAsked:
        return "input is not allowed yet: the user is asked in the desktop's remote-desktop dialog on a request for "
               "accessibility";
    case Consent::asking:
        return "the desktop's remote-desktop dialog is waiting for the user's answer";
    case Consent::granted:
        return "";
    case Consent::refused:
    case Consent::failed:
        break;
    }
    std::lock_guard lock(lock_);
    return detail_;
}

void GnomeRemoteDesktop::post(const std::function<void(GnomeInputDevice&)>& work)
{
    if (consent() != Consent::granted)
        throw notGranted(detail());
    std::lock_guard guard(sessionLock_);
    if (!session_ || !input_)
        throw notGranted("the remote-desktop session has ended");
    try {
        work(*input_);
        input_->settle();
    } catch (const std::exception&) {
        // A session that ended under the event is forgotten, so that the next request for
        // accessibility asks anew.
        if (!session_->sessionOpen() || !input_->open()) {
            input_.reset();
            session_.reset();
            std::lock_guard lock(lock_);
            consent_ = Consent::notAsked;
        }
        throw;
    }
}
