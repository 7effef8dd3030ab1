#pragma once
// The desktop's rule for text carets: a caret stops blinking after
// gtk-cursor-blink-timeout seconds without input and blinks again on the next
// key or button press. WebKitGTK blinks for as long as a field has the focus,
// and at rest every blink repaints through all of the web view's processes,
// so a window left open all day beside other work pays for it all day.
//
// WebKit reads the blink setting only when a caret starts: switching it off
// under a running caret freezes the caret in whichever phase it is in (often
// hidden) or makes WebKit repaint it every frame. So switching it off is
// followed by restarting the caret in the page: the page's selection is taken
// away and put back, which moves nothing and sends no focus or blur events.
#include <chrono>
#include <memory>
#include <optional>

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;

namespace platform {

// When the caret blinks, without any toolkit: fed with input, the window's
// attention and the timer, it says when the caret's look must change.
class CaretBlinkTimeout {
public:
    using Clock = std::chrono::steady_clock;
    enum class Change { none, make_steady, resume_blinking };

    explicit CaretBlinkTimeout(std::chrono::milliseconds timeout) : timeout_(timeout) {}

    // The window has the keyboard focus and shows (or no longer does). A
    // caret that nobody can see needs no timer; it blinks again by the time
    // the window is attended anew, as the toolkit's own carets do.
    Change set_attended(bool attended, Clock::time_point now);
    // A key or button press in the web view.
    Change input(Clock::time_point now);
    // The timer armed for deadline() has fired (possibly before a deadline
    // that input pushed later; then nothing changes and a timer is due anew).
    Change timer_fired(Clock::time_point now);

    // When a timer is due; none while the window is not attended or the caret is already steady.
    std::optional<Clock::time_point> deadline() const { return deadline_; }
    bool steady() const { return steady_; }

private:
    Change resume();

    std::chrono::milliseconds timeout_;
    bool attended_ = false;
    bool steady_ = false;
    std::optional<Clock::time_point> deadline_;
};

// The rule applied to one window and its web view, through the toolkit's
// blink setting. Does nothing where the user has switched blinking off.
// Destroy it before the window (or with it).
class CaretBlinkTimeoutWatch {
public:
    CaretBlinkTimeoutWatch(GtkWidget* window, WebKitWebView* view);
    ~CaretBlinkTimeoutWatch();
    CaretBlinkTimeoutWatch(const CaretBlinkTimeoutWatch&) = delete;
    CaretBlinkTimeoutWatch& operator=(const CaretBlinkTimeoutWatch&) = delete;

    struct State;

private:
    std::unique_ptr<State> state_;
};

}  // namespace platform
