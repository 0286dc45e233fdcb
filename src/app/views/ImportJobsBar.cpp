/*
 * Draws the import service's jobs as a scrolling column of rows. Every update() throws the old
 * rows away and builds new ones, letting ImportJobRow::of decide what a row shows, so the bar
 * keeps no job state of its own. A timer that lives as long as the bar moves the progress bars
 * listed in pulsing_. That list, buttons_ and the rows have to be replaced together, since both
 * lists hold plain pointers to widgets inside rows_. Clicks go back to the service by job id.
 */
#include "app/views/ImportJobsBar.h"

#include "app/views/GtkViewSupport.h"
#include "app/views/LibraryViewModel.h"

namespace vorlith {

ImportJobsBar::ImportJobsBar(ImportServiceInterface& importer) : importer_(importer) {
    root_ = gtk_scrolled_window_new(nullptr, nullptr);
    // A new widget's reference is floating; sinking it makes the bar an owner, so root_ stays
    // valid until the destructor even if a parent container lets go of it.
    g_object_ref_sink(root_);
    gtk_widget_set_name(root_, "import-jobs-bar");
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(root_), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
    // With the maximum below, the area asks for its rows' own height up to 184 pixels and then
    // scrolls: three rows of 46 need 138 and show whole, five need 230 and scroll.
    gtk_scrolled_window_set_propagate_natural_height(GTK_SCROLLED_WINDOW(root_), TRUE);
    gtk_scrolled_window_set_max_content_height(GTK_SCROLLED_WINDOW(root_), kMaximumHeight);
    rows_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_container_add(GTK_CONTAINER(root_), rows_);
    // The moving bars of jobs whose progress is not known.
    pulse_ = g_timeout_add(
        120,
        +[](gpointer data) -> gboolean {
            for (GtkWidget* bar : static_cast<ImportJobsBar*>(data)->pulsing_)
                gtk_progress_bar_pulse(GTK_PROGRESS_BAR(bar));
            // The source has to stay installed, because the destructor removes it by its id.
            return G_SOURCE_CONTINUE;
        },
        this);
    update();
}

ImportJobsBar::~ImportJobsBar() {
    // The timer goes first: its callback holds a plain pointer to this bar and reaches widgets
    // that the next lines destroy.
    g_source_remove(pulse_);
    gtk_widget_destroy(root_);
    g_object_unref(root_);
}

void ImportJobsBar::update() {
    views::removeChildren(rows_);
    // These pointers refer to the rows just removed, so a caller of buttons() must fetch them
    // again after an update.
    buttons_.clear();
    pulsing_.clear();
    for (const auto& job : importer_.jobs()) {
        const auto row = ImportJobRow::of(job);
        GtkWidget* line = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 10);
        gtk_widget_set_size_request(line, -1, kRowHeight);
        gtk_widget_set_margin_start(line, 16);
        gtk_widget_set_margin_end(line, 16);
        // The margins come on top of the requested height: a failed row takes at least 46 + 6 + 6
        // = 58 pixels.
        gtk_widget_set_margin_top(line, row.failed ? 6 : 0);
        gtk_widget_set_margin_bottom(line, row.failed ? 6 : 0);

        GtkWidget* symbol = gtk_image_new_from_icon_name(
            row.failed ? "dialog-warning-symbolic" : "document-save-symbolic", GTK_ICON_SIZE_LARGE_TOOLBAR);
        gtk_widget_set_size_request(symbol, 18, -1);
        views::addClass(symbol, row.failed ? "warning" : "dim-label");
        if (row.failed) views::applyCss(symbol, "image { color: #f57900; }");
        gtk_box_pack_start(GTK_BOX(line), symbol, FALSE, FALSE, 0);

        GtkWidget* texts = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
        gtk_widget_set_valign(texts, GTK_ALIGN_CENTER);
        GtkWidget* top = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
        GtkWidget* name = views::makeLabel(row.name);
        gtk_label_set_ellipsize(GTK_LABEL(name), PANGO_ELLIPSIZE_MIDDLE);
        gtk_box_pack_start(GTK_BOX(top), name, TRUE, TRUE, 0);
        if (row.status) {
            GtkWidget* status = gtk_label_new(row.status->c_str());
            views::addClass(status, "dim-label");
            PangoAttrList* digits = pango_attr_list_new();
            // Tabular figures are equally wide, so the text does not jitter as a percentage counts
            // up.
            pango_attr_list_insert(digits, pango_attr_font_features_new("tnum=1"));
            gtk_label_set_attributes(GTK_LABEL(status), digits);
            // The label keeps its own reference to the list; this drops the one made here.
            pango_attr_list_unref(digits);
            gtk_box_pack_end(GTK_BOX(top), status, FALSE, FALSE, 0);
        }
        gtk_box_pack_start(GTK_BOX(texts), top, FALSE, FALSE, 0);
        // Only a failed job has a detail, and it has no progress, so the second line holds either
        // text or a bar.
        if (row.detail) {
            GtkWidget* detail = views::makeLabel(*row.detail, true);
            gtk_label_set_lines(GTK_LABEL(detail), 3);
            gtk_label_set_ellipsize(GTK_LABEL(detail), PANGO_ELLIPSIZE_END);
            gtk_widget_set_tooltip_text(detail, row.detail->c_str());
            views::addClass(detail, "dim-label");
            gtk_box_pack_start(GTK_BOX(texts), detail, FALSE, FALSE, 0);
        } else if (row.progress != ImportJobRow::Progress::none) {
            GtkWidget* bar = gtk_progress_bar_new();
            if (row.progress == ImportJobRow::Progress::determinate)
                gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(bar), row.fraction);
            else
                pulsing_.push_back(bar);
            gtk_box_pack_start(GTK_BOX(texts), bar, FALSE, FALSE, 0);
        }
        gtk_box_pack_start(GTK_BOX(line), texts, TRUE, TRUE, 0);

        GtkWidget* button = nullptr;
        if (row.button != ImportJobRow::Button::none) {
            button = gtk_button_new_from_icon_name("window-close-symbolic", GTK_ICON_SIZE_BUTTON);
            gtk_button_set_relief(GTK_BUTTON(button), GTK_RELIEF_NONE);
            gtk_widget_set_valign(button, GTK_ALIGN_CENTER);
            gtk_widget_set_tooltip_text(button, row.buttonLabel.c_str());
            atk_object_set_name(gtk_widget_get_accessible(button), row.buttonLabel.c_str());
            // The handler runs long after this loop, so it captures copies and not the job or row.
            const Uuid id = job.id;
            const bool dismisses = row.button == ImportJobRow::Button::dismiss;
            // The service changes the list the bar is drawing from: act after this event.
            views::onSignal(button, "clicked", [this, id, dismisses] {
                if (dismisses)
                    importer_.dismiss(id);
                else
                    importer_.cancel(id);
            });
            gtk_box_pack_end(GTK_BOX(line), button, FALSE, FALSE, 0);
        }
        // Pushed even when null, so that an index into buttons_ matches the job's index.
        buttons_.push_back(button);
        gtk_box_pack_start(GTK_BOX(rows_), line, FALSE, FALSE, 0);
    }
    gtk_widget_show_all(rows_);
}

}  // namespace vorlith
