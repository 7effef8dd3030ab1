// The caret's blink timeout (see caret_blink_timeout.hpp): the rule, then its
// wiring to a GTK window, its web view and the toolkit's blink setting.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>

#include "caret_blink_timeout.hpp"

namespace platform {

CaretBlinkTimeout::Change CaretBlinkTimeout::set_attended(bool attended, Clock::time_point now) {
    if (attended == attended_) return Change::none;
    attended_ = attended;
    if (!attended) {
        deadline_.reset();
        return steady_ ? resume() : Change::none;
    }
    deadline_ = now + timeout_;
    return Change::none;
}

CaretBlinkTimeout::Change CaretBlinkTimeout::input(Clock::time_point now) {
    if (!attended_) return Change::none;
    deadline_ = now + timeout_;
    return steady_ ? resume() : Change::none;
}

CaretBlinkTimeout::Change CaretBlinkTimeout::timer_fired(Clock::time_point now) {
    if (!deadline_ || now < *deadline_) return Change::none;
    deadline_.reset();
    steady_ = true;
    return Change::make_steady;
}

CaretBlinkTimeout::Change CaretBlinkTimeout::resume() {
    steady_ = false;
    return Change::resume_blinking;
}

namespace {

// Takes the page's caret away and puts it back two frames later, so that
// WebKit stops the running caret (a caret whose place does not change keeps
// its running blink timer, which with blinking off fires every frame) and
// starts it anew with blinking off: steady and visible. The focus stays where
// it is: no focus or blur events, only selectionchange. Where the caret goes
// back: a text field's own selection through the field; an e-mail field has
// no selection interface, and setting its type anew has it restore its
// selection; elsewhere the page's range. A key pressed in between puts the
// caret back first, so no key press lands without a caret.
constexpr const char* restart_caret_script = R"js((() => {
  const selection = document.getSelection();
  if (!selection || !selection.rangeCount) return;
  const field = document.activeElement;
  let restore;
  if (field instanceof HTMLInputElement && field.selectionStart === null) {
    const type = field.type;
    restore = () => { field.type = "text"; field.type = type; };
  } else if (field && typeof field.setSelectionRange === "function") {
    const { selectionStart: start, selectionEnd: end, selectionDirection: direction } = field;
    restore = () => field.setSelectionRange(start, end, direction);
  } else {
    const range = selection.getRangeAt(0);
    restore = () => selection.addRange(range);
  }
  const putBack = () => {
    removeEventListener("keydown", putBack, true);
    if (document.activeElement === field && !selection.rangeCount) restore();
  };
  // A key pressed before the caret is back still lands where the caret was.
  addEventListener("keydown", putBack, true);
  selection.removeAllRanges();
  requestAnimationFrame(() => requestAnimationFrame(putBack));
})())js";

}  // namespace

struct CaretBlinkTimeoutWatch::State {
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    GtkSettings* settings = nullptr;
    CaretBlinkTimeout rule;
    guint timer = 0;
    bool mapped = false;
    bool iconified = false;

    State(GtkWidget* w, WebKitWebView* v, GtkSettings* s, std::chrono::milliseconds timeout)
        : window(w), view(v), settings(s), rule(timeout) {}

    // Blinking comes back without a restart: the key or button press that
    // brings it back moves the caret itself, and taking the caret away under
    // that press would lose it.
    void apply(CaretBlinkTimeout::Change change) {
        if (change == CaretBlinkTimeout::Change::none) return;
        const bool blink = change == CaretBlinkTimeout::Change::resume_blinking;
        g_object_set(settings, "gtk-cursor-blink", blink, nullptr);
        if (blink) return;
        webkit_web_view_evaluate_javascript(view, restart_caret_script, -1, nullptr, nullptr, nullptr, nullptr,
                                            nullptr);
    }

    // One timer at most, armed only while a deadline stands; input that
    // pushes the deadline later does not re-arm it (that would churn on every
    // key press): the timer finds the later deadline and waits the rest.
    void arm() {
        const auto deadline = rule.deadline();
        if (!deadline) {
            disarm();
            return;
        }
        if (timer) return;
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*deadline - CaretBlinkTimeout::Clock::now());
        // Users who never want the blink to stop set the timeout to its largest value (about 68 years).
        const long long capped = std::clamp<long long>(wait.count(), 0, G_MAXINT);
        timer = g_timeout_add(static_cast<guint>(capped), on_timer, this);
    }
    void disarm() {
        if (timer) g_source_remove(timer);
        timer = 0;
    }

    void attention_changed() {
        const bool attended = mapped && !iconified && gtk_window_is_active(GTK_WINDOW(window));
        apply(rule.set_attended(attended, CaretBlinkTimeout::Clock::now()));
        arm();
    }

    static gboolean on_timer(gpointer data) {
        auto* self = static_cast<State*>(data);
        self->timer = 0;
        self->apply(self->rule.timer_fired(CaretBlinkTimeout::Clock::now()));
        self->arm();
        return G_SOURCE_REMOVE;
    }
    static gboolean on_input(GtkWidget*, GdkEvent*, gpointer data) {
        auto* self = static_cast<State*>(data);
        self->apply(self->rule.input(CaretBlinkTimeout::Clock::now()));
        self->arm();
        return FALSE;  // the page still gets the event
    }
    static void on_active(GObject*, GParamSpec*, gpointer data) { static_cast<State*>(data)->attention_changed(); }
    static gboolean on_map(GtkWidget*, GdkEvent* event, gpointer data) {
        auto* self = static_cast<State*>(data);
        self->mapped = event->type == GDK_MAP;
        self->attention_changed();
        return FALSE;
    }
    static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
        auto* self = static_cast<State*>(data);
        self->iconified = event->new_window_state & GDK_WINDOW_STATE_ICONIFIED;
        self->attention_changed();
        return FALSE;
    }
};

CaretBlinkTimeoutWatch::CaretBlinkTimeoutWatch(GtkWidget* window, WebKitWebView* view) {
    GtkSettings* settings = gtk_widget_get_settings(window);
    gboolean blinks = FALSE;
    gint timeout_seconds = 0;
    g_object_get(settings, "gtk-cursor-blink", &blinks, "gtk-cursor-blink-timeout", &timeout_seconds, nullptr);
    if (!blinks || timeout_seconds <= 0) return;  // the user's own choice stands
    state_ = std::make_unique<State>(window, view, settings, std::chrono::seconds(timeout_seconds));
    g_signal_connect(view, "key-press-event", G_CALLBACK(State::on_input), state_.get());
    g_signal_connect(view, "button-press-event", G_CALLBACK(State::on_input), state_.get());
    g_signal_connect(window, "notify::is-active", G_CALLBACK(State::on_active), state_.get());
    g_signal_connect(window, "map-event", G_CALLBACK(State::on_map), state_.get());
    g_signal_connect(window, "unmap-event", G_CALLBACK(State::on_map), state_.get());
    g_signal_connect(window, "window-state-event", G_CALLBACK(State::on_window_state), state_.get());
}

CaretBlinkTimeoutWatch::~CaretBlinkTimeoutWatch() {
    if (!state_) return;
    state_->disarm();
    g_signal_handlers_disconnect_by_data(state_->view, state_.get());
    g_signal_handlers_disconnect_by_data(state_->window, state_.get());
    // The setting is the whole process's: a caret left steady gives it back.
    if (state_->rule.steady()) g_object_set(state_->settings, "gtk-cursor-blink", TRUE, nullptr);
}

}  // namespace platform
