/*
 * Shows the guide in a GTK window and keeps its labels in step with the selection's status. The
 * constructor sets up the widgets once, and each status change runs rebuild(), which fetches new
 * lines and replaces the labels. Clicks and keys go through the guide model's functions to the
 * selection service, so Escape, the close button and the title bar end in the same call. The
 * clipboard is handled here, when the main action returns a text to copy.
 */
#include "app/views/LockScreenGuideView.h"

#include <gdk/gdkkeysyms.h>
#include <gtk/gtk.h>
#include <gtkmm/label.h>

#include <glibmm/markup.h>

namespace vorlith {

namespace {

// The label comes from plain `new` and is not managed by a container, so the caller owns it;
// rebuild() puts it into a unique_ptr at once.
Gtk::Label* makeLabel(const LockScreenGuideModel::Line& line) {
    auto* label = new Gtk::Label();
    // A line may carry free text such as a failure reason, so "a & b" must become "a &amp;amp; b"
    // before it goes into markup. The body style uses set_text, which reads no markup, and takes
    // the raw text.
    const Glib::ustring escaped = Glib::Markup::escape_text(line.text);
    switch (line.style) {
        case LockScreenGuideModel::Line::Style::headline: label->set_markup("<b>" + escaped + "</b>"); break;
        case LockScreenGuideModel::Line::Style::callout:
            label->set_markup("<small>" + escaped + "</small>");
            // The secondary foreground of the theme.
            label->get_style_context()->add_class("dim-label");
            break;
        case LockScreenGuideModel::Line::Style::body: label->set_text(line.text); break;
        case LockScreenGuideModel::Line::Style::command:
            label->set_markup("<tt>" + escaped + "</tt>");
            // The person may rather select it than copy it with the button.
            label->set_selectable(true);
            break;
    }
    label->set_line_wrap(true);
    // Breaks at words where it can and inside a word where it must, as with a long path in a
    // command line.
    label->set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
    label->set_xalign(0);
    label->set_halign(Gtk::ALIGN_FILL);
    // Wrapped text asks for its width from the panel, not the other way round.
    label->set_max_width_chars(1);
    return label;
}

}  // namespace

LockScreenGuideView::LockScreenGuideView(Observed<LockScreenSelectionService::Status>& status,
                                         LockScreenSelectionService& selection)
    : status_(status), selection_(selection) {
    set_type_hint(Gdk::WINDOW_TYPE_HINT_UTILITY);
    set_keep_above(true);
    set_resizable(false);
    set_title("Vorlith");
    set_default_size(LockScreenGuideModel::width, -1);
    set_size_request(LockScreenGuideModel::width, -1);

    close_.set_label(LockScreenGuideModel::closeTitle());
    open_.set_label(LockScreenGuideModel::mainButtonTitle(selection_));
    // GTK accepts a button as the window's default only when it can be one, so this has to come
    // before set_default below.
    open_.set_can_default(true);
    open_.get_style_context()->add_class("suggested-action");
    close_.signal_clicked().connect([this] { LockScreenGuideModel::close(selection_); });
    open_.signal_clicked().connect([this] { mainAction(); });
    // pack_end fills the row from its end, so the main button, packed first, stands outermost and
    // the close button inside it.
    buttons_.pack_end(open_, Gtk::PACK_SHRINK);
    buttons_.pack_end(close_, Gtk::PACK_SHRINK);
    buttons_.set_valign(Gtk::ALIGN_CENTER);

    stack_.set_border_width(LockScreenGuideModel::inset);
    stack_.set_valign(Gtk::ALIGN_START);
    stack_.pack_start(texts_, Gtk::PACK_SHRINK);
    stack_.pack_start(buttons_, Gtk::PACK_SHRINK);
    add(stack_);
    set_default(open_);
    // False connects ahead of the default handler, so Return and Escape arrive here before the
    // focused widget sees them. Otherwise Return on a focused close button would press that
    // button.
    signal_key_press_event().connect(sigc::mem_fun(*this, &LockScreenGuideView::keyPressed), false);
    // The title bar's close button means what the panel's own "close" means; the panel is
    // only hidden, and the next showing brings back this one where the user left it.
    signal_delete_event().connect(
        [this](GdkEventAny*) {
            LockScreenGuideModel::close(selection_);
            hide();
            // True ends the event here, so GTK's default handling of a closed window does not
            // follow.
            return true;
        },
        false);

    // Fills the panel by hand, so it has lines before the status first changes.
    rebuild();
    observation_ = status_.observe([this](const LockScreenSelectionService::Status&) { rebuild(); });
    stack_.show_all();
}

// Members go in reverse order of declaration: the observation ends first, so no rebuild can run
// while the labels and boxes are torn down.
LockScreenGuideView::~LockScreenGuideView() = default;

void LockScreenGuideView::mainAction() {
    const std::string copied = LockScreenGuideModel::mainAction(selection_);
    // Empty means the model has already opened the settings; the clipboard then keeps what it
    // holds.
    if (copied.empty()) return;
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), copied.c_str(), -1);
}

void LockScreenGuideView::rebuild() {
    lines_ = LockScreenGuideModel::lines(status_.get(), selection_.selectsAutomatically(), selection_.lockerName(),
                                         selection_.guideSetting());
    open_.set_label(LockScreenGuideModel::mainButtonTitle(selection_));
    // The old labels leave the box before clear() destroys them.
    for (auto& label : labels_) texts_.remove(*label);
    labels_.clear();
    for (const auto& line : lines_) {
        labels_.emplace_back(makeLabel(line));
        texts_.pack_start(*labels_.back(), Gtk::PACK_SHRINK);
        // The constructor's show_all reaches only the first set of labels; later ones start hidden
        // and need this.
        labels_.back()->show();
    }
    // Let the panel take its ideal height again.
    resize(LockScreenGuideModel::width, 1);
}

bool LockScreenGuideView::keyPressed(GdkEventKey* event) {
    if (event->keyval == GDK_KEY_Escape) {
        LockScreenGuideModel::close(selection_);
        return true;
    }
    // The keypad's Enter has a key value of its own and must be named beside Return.
    if (event->keyval == GDK_KEY_Return || event->keyval == GDK_KEY_KP_Enter) {
        mainAction();
        return true;
    }
    return false;
}

void LockScreenGuideView::placeNearTopRight() {
    auto screen = get_screen();
    int width = 0;
    int height = 0;
    get_size(width, height);
    const int margin = 20;
    // On a screen 1920 wide a 440 wide panel goes to x = 1920 - 440 - 20 = 1460 and y = 40. Where
    // the screen is too narrow the result would be negative, and max keeps the panel at the left
    // edge.
    move(std::max(0, screen->get_width() - width - margin), margin + 20);
}

}  // namespace vorlith
