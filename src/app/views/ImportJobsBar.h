#pragma once

#include "app/model/services/ImportServiceInterface.h"

#include <gtk/gtk.h>

#include <vector>

namespace vorlith {

// The import jobs at the bottom of the library window: one row per job with its name, what
// it does now, its progress or failure, and a button that cancels a running job or removes
// a failed one. Grows with its rows up to four of them, then scrolls. Main thread only.
class ImportJobsBar {
public:
    static constexpr int kRowHeight = 46;
    static constexpr int kMaximumHeight = 184;

    // `importer` must outlive the bar.
    explicit ImportJobsBar(ImportServiceInterface& importer);
    ~ImportJobsBar();
    ImportJobsBar(const ImportJobsBar&) = delete;
    ImportJobsBar& operator=(const ImportJobsBar&) = delete;

    GtkWidget* widget() const { return root_; }
    // Redraws the rows from the service's jobs.
    void update();
    // The rows' buttons, in job order (null for a row without one).
    const std::vector<GtkWidget*>& buttons() const { return buttons_; }

private:
    ImportServiceInterface& importer_;
    GtkWidget* root_;
    GtkWidget* rows_;
    std::vector<GtkWidget*> buttons_;
    std::vector<GtkWidget*> pulsing_;
    guint pulse_ = 0;
};

}  // namespace vorlith
