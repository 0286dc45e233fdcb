#pragma once

#include "app/update/UpdateViewModel.h"

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/eventbox.h>
#include <gtkmm/label.h>
#include <gtkmm/window.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace vorlith {

// The update window: the offered release with its notes and a footer that follows the
// installer, or the up-to-date text. It lays out `UpdateViewModel::content` and sends the
// buttons' actions back; `refresh` redraws it when what it reads has changed.
class UpdateWindow final : public Gtk::Window {
public:
    struct Sources {
        std::function<UpdateViewInputs()> inputs;
        std::function<void()> install;
        std::function<void()> cancel;
        // Opens an https address with the desktop's handler; others never reach it.
        std::function<void(const std::string& address)> openURL;
        // The application icon; the icon theme's "vorlith" when none.
        std::optional<std::filesystem::path> iconFile;
    };

    explicit UpdateWindow(Sources sources);

    void refresh();
    const UpdateViewContent& content() const { return content_; }

    // For tests and the keyboard: what clicking a button or a link does.
    void perform(UpdateViewContent::Action action);
    // The link at byte `index` of the notes, when it is one; opened when https.
    void activateNotesLink(std::size_t index);
    Gtk::Button* primaryButton() { return primary_; }
    Gtk::Button* secondaryButton() { return secondary_; }
    Gtk::Label* notesLabel() { return notes_; }

    // The release page or a link, opened only when https.
    static void openWithDesktop(const std::string& address);

private:
    void build();
    Gtk::Widget* buildFooter();
    bool onNotesReleased(GdkEventButton* event);
    bool onKey(GdkEventKey* event);

    Sources sources_;
    UpdateViewContent content_;
    bool built_ = false;
    std::unique_ptr<Gtk::Box> root_;
    Gtk::Label* notes_ = nullptr;
    Gtk::Button* primary_ = nullptr;
    Gtk::Button* secondary_ = nullptr;
};

}  // namespace vorlith
