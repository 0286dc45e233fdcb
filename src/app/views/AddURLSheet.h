#pragma once

#include "app/views/LibraryViewModel.h"

#include <gtk/gtk.h>

#include <functional>

namespace vorlith {

// The sheet in which the user adds a web page as a wallpaper: one address, handed to the
// import service, whose refusal shows in red under the field until the address changes.
// Made anew each time it opens; closes itself on success or cancel. Main thread only.
class AddURLSheet {
public:
    // `closed` runs once the sheet has closed, whichever way.
    AddURLSheet(GtkWindow* parent, ImportServiceInterface& importer, std::function<void()> closed);
    ~AddURLSheet();
    AddURLSheet(const AddURLSheet&) = delete;
    AddURLSheet& operator=(const AddURLSheet&) = delete;

    GtkDialog* dialog() const { return dialog_; }
    GtkEntry* field() const { return field_; }
    GtkWidget* addButton() const { return addButton_; }
    GtkLabel* errorLabel() const { return error_; }
    // Runs "添加": the sheet closes when the service takes the address.
    void add();

private:
    void refresh();
    void close();

    AddURLSheetModel model_;
    std::function<void()> closed_;
    GtkDialog* dialog_;
    GtkEntry* field_;
    GtkLabel* error_;
    GtkWidget* addButton_;
};

}  // namespace vorlith
