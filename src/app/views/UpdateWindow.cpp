/*
 * Turns the view model's content into a GTK window and sends clicks and keys back as actions.
 * refresh reads the inputs, computes new content and, if it differs, has build replace the whole
 * widget tree; buttons, Escape and note links then act on the stored content. The widget pointers
 * belong to the current tree and change with each build, so they must not be kept across a
 * refresh. An address reaches the openURL source after passing isOpenable.
 */
#include "app/views/UpdateWindow.h"

#include "platform/i18n/Localization.h"

#include <gdkmm/pixbuf.h>
#include <gtkmm/icontheme.h>
#include <gtkmm/image.h>
#include <gtkmm/progressbar.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/spinner.h>
#include <gtkmm/stylecontext.h>
#include <pangomm/attrlist.h>

#include <gio/gio.h>

namespace vorlith {

namespace {

// The label is managed, so the container it is packed into deletes it.
Gtk::Label* makeLabel(const std::string& text) {
    // Plain text always: release texts come from outside and are never read as markup.
    auto* label = Gtk::make_managed<Gtk::Label>();
    label->set_text(text);
    label->set_use_markup(false);
    label->set_xalign(0);
    return label;
}

void dim(Gtk::Widget& widget) { widget.get_style_context()->add_class("dim-label"); }

// The notes' styles as Pango attributes over the label's plain text.
Pango::AttrList noteAttributes(const InlineMarkdown& notes) {
    // Span offsets are used directly as Pango indices, which count UTF-8 bytes and not characters,
    // with the end exclusive. One span can add several attributes: bold code gets both a weight
    // and a family over the same range.
    Pango::AttrList list;
    for (const auto& span : notes.spans) {
        // Taken by value because setting the indices and inserting both need an object that can be
        // modified.
        auto add = [&](Pango::Attribute attribute) {
            attribute.set_start_index(static_cast<unsigned>(span.start));
            attribute.set_end_index(static_cast<unsigned>(span.end));
            list.insert(attribute);
        };
        if (span.strong) add(Pango::Attribute::create_attr_weight(Pango::WEIGHT_BOLD));
        if (span.emphasis) add(Pango::Attribute::create_attr_style(Pango::STYLE_ITALIC));
        if (span.code) add(Pango::Attribute::create_attr_family("monospace"));
        if (span.strikethrough) add(Pango::Attribute::create_attr_strikethrough(true));
        if (!span.link.empty()) {
            add(Pango::Attribute::create_attr_underline(Pango::UNDERLINE_SINGLE));
            // Colour channels are 16 bits wide, so the 8-bit value 0x1a is written 0x1a1a.
            add(Pango::Attribute::create_attr_foreground(0x1a1a, 0x5f5f, 0xb4b4));
        }
    }
    return list;
}

}  // namespace

// The inputs source is called from here through refresh, so it must be set and ready before the
// window is made; the other callbacks may be empty. The title is translated once, so a later
// language change needs a new window.
UpdateWindow::UpdateWindow(Sources sources) : sources_(std::move(sources)) {
    set_title(tr("Vorlith 更新"));
    set_default_size(460, 380);
    set_type_hint(Gdk::WINDOW_TYPE_HINT_DIALOG);
    // Connected ahead of the default handler, so Escape reaches onKey before the window or a
    // focused widget uses it.
    signal_key_press_event().connect(sigc::mem_fun(*this, &UpdateWindow::onKey), false);
    refresh();
}

// A failed launch is dropped silently: the error is freed and the window stays as it was.
void UpdateWindow::openWithDesktop(const std::string& address) {
    if (!UpdateViewModel::isOpenable(address)) return;
    // GIO starts the desktop's handler with the address as one argument; no shell reads it.
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(address.c_str(), nullptr, &error) && error) g_error_free(error);
}

// Equal content keeps the existing widgets, and with them the notes' scroll position and the
// focus, so this can be called often. The built_ flag forces the first build even if the content
// equals a default one.
void UpdateWindow::refresh() {
    UpdateViewContent next = UpdateViewModel::content(sources_.inputs());
    if (built_ && next == content_) return;
    content_ = std::move(next);
    build();
}

// Can be called without a click, so it repeats the check that an insensitive button would make for
// install. Closing hides the window and does not destroy it.
void UpdateWindow::perform(UpdateViewContent::Action action) {
    using Action = UpdateViewContent::Action;
    switch (action) {
        case Action::close: hide(); break;
        case Action::install:
            if (content_.primaryEnabled && sources_.install) sources_.install();
            break;
        case Action::cancel:
            if (sources_.cancel) sources_.cancel();
            break;
        case Action::openPage: {
            // Reads the inputs afresh because the content holds the action but not the page
            // address used here.
            const auto inputs = sources_.inputs();
            if (inputs.release && UpdateViewModel::isOpenable(inputs.release->page) && sources_.openURL)
                sources_.openURL(inputs.release->page);
            break;
        }
        case Action::none: break;
    }
}

// The range is half-open: a link over bytes 10 to 23 answers to 10 through 22. The first link span
// holding the index ends the search, even when its address may not be opened.
void UpdateWindow::activateNotesLink(std::size_t index) {
    for (const auto& span : content_.notes.spans) {
        if (index < span.start || index >= span.end || span.link.empty()) continue;
        if (UpdateViewModel::isOpenable(span.link) && sources_.openURL) sources_.openURL(span.link);
        return;
    }
}

// Takes every left-button release on the notes, whether or not it hit a link; other buttons pass
// on.
bool UpdateWindow::onNotesReleased(GdkEventButton* event) {
    if (!notes_ || event->button != 1) return false;
    int x = 0;
    int y = 0;
    notes_->get_layout_offsets(x, y);
    Gtk::Allocation allocation = notes_->get_allocation();
    // The event box and the label share the origin of the label's allocation.
    const int layoutX = static_cast<int>(event->x) + allocation.get_x() - x;
    const int layoutY = static_cast<int>(event->y) + allocation.get_y() - y;
    int index = 0;
    int trailing = 0;
    // Pango wants its own units, PANGO_SCALE to a pixel, and answers with a byte index, the same
    // unit the spans use. It returns false outside the text, so a click on empty space opens
    // nothing.
    if (notes_->get_layout()->xy_to_index(layoutX * PANGO_SCALE, layoutY * PANGO_SCALE, index, trailing))
        activateNotesLink(static_cast<std::size_t>(index));
    return true;
}

// Escape stands in for the secondary button when that closes or cancels. When the button does
// something else, such as opening the page, or there is none, the key goes on to GTK.
bool UpdateWindow::onKey(GdkEventKey* event) {
    if (event->keyval == GDK_KEY_Escape && secondary_ &&
        (content_.secondaryAction == UpdateViewContent::Action::close ||
         content_.secondaryAction == UpdateViewContent::Action::cancel)) {
        perform(content_.secondaryAction);
        return true;
    }
    return false;
}

// Starts from an empty window each time. The old box is detached first, then deleted when root_ is
// reassigned, which takes its managed children along.
void UpdateWindow::build() {
    built_ = true;
    if (root_) remove();
    // These point into the tree about to be deleted. They are cleared here because the up-to-date
    // view returns early and some footers make no buttons, which would leave them dangling.
    notes_ = nullptr;
    primary_ = secondary_ = nullptr;
    root_ = std::make_unique<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 16);
    root_->set_border_width(20);

    if (content_.upToDate) {
        auto* text = makeLabel(content_.upToDateText);
        text->set_xalign(0.5);
        dim(*text);
        root_->pack_start(*text, true, true);
        add(*root_);
        show_all();
        return;
    }

    auto* header = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 14);
    auto* icon = Gtk::make_managed<Gtk::Image>();
    Glib::RefPtr<Gdk::Pixbuf> pixbuf;
    if (sources_.iconFile) {
        try {
            // Scaled to fit 56x56 with its proportions kept. A file that cannot be loaded leaves
            // pixbuf empty, and the themed icons below take over.
            pixbuf = Gdk::Pixbuf::create_from_file(sources_.iconFile->string(), 56, 56, true);
        } catch (const Glib::Error&) {
        }
    }
    if (pixbuf)
        icon->set(pixbuf);
    else if (Gtk::IconTheme::get_default()->has_icon("vorlith"))
        icon->set_from_icon_name("vorlith", Gtk::ICON_SIZE_DIALOG);
    else
        icon->set_from_icon_name("system-software-update", Gtk::ICON_SIZE_DIALOG);
    icon->set_pixel_size(56);
    icon->set_size_request(56, 56);
    header->pack_start(*icon, false, false);
    auto* titles = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 4);
    titles->set_valign(Gtk::ALIGN_CENTER);
    auto* title = makeLabel(content_.title);
    Pango::AttrList titleAttributes;
    // Named variables because insert takes a non-const reference. With no indices set, an
    // attribute covers the whole title.
    auto weight = Pango::Attribute::create_attr_weight(Pango::WEIGHT_SEMIBOLD);
    auto scale = Pango::Attribute::create_attr_scale(1.4);
    titleAttributes.insert(weight);
    titleAttributes.insert(scale);
    title->set_attributes(titleAttributes);
    titles->pack_start(*title, false, false);
    auto* current = makeLabel(content_.currentVersion);
    dim(*current);
    titles->pack_start(*current, false, false);
    header->pack_start(*titles, true, true);
    root_->pack_start(*header, false, false);

    auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
    // Without horizontal scrolling the notes must wrap to the window's width; word-char wrapping
    // also breaks a long address that has no spaces.
    scroller->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    scroller->set_shadow_type(Gtk::SHADOW_IN);
    // A label has no window of its own to receive button events, so an event box around it catches
    // the clicks.
    auto* clickable = Gtk::make_managed<Gtk::EventBox>();
    notes_ = makeLabel(content_.notes.text);
    notes_->set_line_wrap(true);
    notes_->set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
    notes_->set_yalign(0);
    notes_->set_margin_start(10);
    notes_->set_margin_end(10);
    notes_->set_margin_top(10);
    notes_->set_margin_bottom(10);
    Pango::AttrList noteStyles = noteAttributes(content_.notes);
    notes_->set_attributes(noteStyles);
    clickable->add(*notes_);
    clickable->signal_button_release_event().connect(sigc::mem_fun(*this, &UpdateWindow::onNotesReleased));
    scroller->add(*clickable);
    scroller->get_style_context()->add_class("view");
    root_->pack_start(*scroller, true, true);

    root_->pack_start(*buildFooter(), false, false);
    add(*root_);
    show_all();
    // Runs after the tree is in the window, since a widget can become the default only inside a
    // toplevel. Enter then triggers the primary button, unless it is disabled.
    if (primary_ && primary_->get_sensitive()) {
        primary_->set_can_default(true);
        primary_->grab_default();
    }
}

// Also sets primary_ and secondary_ when the content names such buttons, so build must clear them
// beforehand.
Gtk::Widget* UpdateWindow::buildFooter() {
    using Footer = UpdateViewContent::Footer;
    auto* footer = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 10);
    footer->set_size_request(-1, 22);
    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
    auto addButtons = [&] {
        // Packed from the right: the primary (default) button ends the row.
        if (!content_.primaryButton.empty()) {
            primary_ = Gtk::make_managed<Gtk::Button>(content_.primaryButton);
            primary_->set_sensitive(content_.primaryEnabled);
            primary_->get_style_context()->add_class("suggested-action");
            // The action is looked up at click time. It matches the button because refresh
            // rebuilds whenever the content changes.
            primary_->signal_clicked().connect([this] { perform(content_.primaryAction); });
            row->pack_end(*primary_, false, false);
        }
        if (!content_.secondaryButton.empty()) {
            secondary_ = Gtk::make_managed<Gtk::Button>(content_.secondaryButton);
            secondary_->signal_clicked().connect([this] { perform(content_.secondaryAction); });
            row->pack_end(*secondary_, false, false);
        }
    };
    auto addHint = [&] {
        if (content_.hint.empty()) return;
        auto* hint = makeLabel(content_.hint);
        hint->set_ellipsize(Pango::ELLIPSIZE_END);
        hint->set_tooltip_text(content_.hint);
        dim(*hint);
        row->pack_start(*hint, true, true);
    };
    switch (content_.footer) {
        case Footer::choice:
            addHint();
            addButtons();
            break;
        case Footer::downloading: {
            row->set_spacing(12);
            row->pack_start(*makeLabel(content_.status), false, false);
            auto* bar = Gtk::make_managed<Gtk::ProgressBar>();
            bar->set_fraction(content_.progress);
            bar->set_valign(Gtk::ALIGN_CENTER);
            row->pack_start(*bar, true, true);
            // A fixed width, right alignment and equal-width digits keep the progress bar from
            // shifting as the text grows, say from 9% to 10%.
            auto* percent = makeLabel(content_.percent);
            percent->set_xalign(1);
            percent->set_size_request(36, -1);
            Pango::AttrList digits;
            auto tabular = Pango::Attribute::create_attr_font_features("tnum");
            digits.insert(tabular);
            percent->set_attributes(digits);
            dim(*percent);
            row->pack_start(*percent, false, false);
            addButtons();
            break;
        }
        // Adds no buttons, so in this state the footer offers nothing to press and Escape does
        // nothing.
        case Footer::working: {
            auto* spinner = Gtk::make_managed<Gtk::Spinner>();
            spinner->start();
            row->pack_start(*spinner, false, false);
            row->pack_start(*makeLabel(content_.status), false, false);
            break;
        }
        // The failure text gets a wrapping line of its own above the hint and buttons, so a long
        // message adds height, not width.
        case Footer::failed: {
            auto* problem = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 6);
            auto* warning = Gtk::make_managed<Gtk::Image>();
            warning->set_from_icon_name("dialog-warning", Gtk::ICON_SIZE_MENU);
            warning->set_valign(Gtk::ALIGN_START);
            problem->pack_start(*warning, false, false);
            auto* message = makeLabel(content_.failure);
            message->set_line_wrap(true);
            problem->pack_start(*message, true, true);
            footer->pack_start(*problem, false, false);
            addHint();
            addButtons();
            break;
        }
    }
    footer->pack_start(*row, false, false);
    return footer;
}

}  // namespace vorlith
