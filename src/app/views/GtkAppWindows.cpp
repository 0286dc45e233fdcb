#include "app/views/GtkAppWindows.h"

namespace vorlith {

void GtkAppWindows::showLibrary() {
    if (!library_) library_ = std::make_unique<LibraryWindow>(model_);
    library_->present();
}

}  // namespace vorlith
