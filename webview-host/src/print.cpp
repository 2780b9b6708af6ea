/*
 * Prints an HTML text through a web view of its own, either to a PDF file or by way of the print
 * dialog. print_html makes a heap-allocated job, and an idle callback loads the HTML into a fresh
 * view; when the load ends, the print operation starts. The outcomes lead to finish, which frees
 * the job and calls done with an empty string for success or else a reason. The steps hang on
 * GTK's main loop, which has to be running.
 */
#include "webview_host/print.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <utility>

namespace webview_host {

namespace {

// One print, alive from the start until WebKit reports its end.
struct PrintJob {
  PrintRequest request;
  std::function<void(std::string)> done;
  WebKitWebView* view = nullptr;
  WebKitPrintOperation* operation = nullptr;
  bool started = false;

  // A null pointer marks a part not yet created: a job whose load failed has a view but no
  // operation.
  ~PrintJob() {
    if (operation) g_object_unref(operation);
    if (view) g_object_unref(view);
  }
};

// Frees the job, so callers must not touch it afterwards. The callback is moved out first because
// it has to outlive the job that stored it.
void finish(PrintJob* job, std::string outcome) {
  auto done = std::move(job->done);
  delete job;
  if (done) done(std::move(outcome));
}

void print_loaded(PrintJob* job) {
  job->operation = webkit_print_operation_new(job->view);
  g_signal_connect(job->operation, "finished", G_CALLBACK(+[](WebKitPrintOperation*, gpointer data) {
                     finish(static_cast<PrintJob*>(data), std::string());
                   }),
                   job);
  g_signal_connect(job->operation, "failed", G_CALLBACK(+[](WebKitPrintOperation* op, GError* error, gpointer data) {
                     auto* j = static_cast<PrintJob*>(data);
                     // "finished" follows "failed": the job ends there, with this reason.
                     g_signal_handlers_disconnect_matched(op, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, data);
                     finish(j, error && error->message ? error->message : "printing failed");
                   }),
                   job);
  if (job->request.pdf) {
    GtkPrintSettings* settings = gtk_print_settings_new();
    gtk_print_settings_set_printer(settings, "Print to File");
    gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
    gchar* uri = g_filename_to_uri(job->request.pdf->c_str(), nullptr, nullptr);
    gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_URI, uri);
    g_free(uri);
    webkit_print_operation_set_print_settings(job->operation, settings);
    g_object_unref(settings);
    webkit_print_operation_print(job->operation);
    return;
  }
  const WebKitPrintOperationResponse r = webkit_print_operation_run_dialog(job->operation, job->request.parent);
  // A cancelled dialog prints nothing, so the job is ended here. After another answer the signals
  // end it, and this function no longer touches it.
  if (r == WEBKIT_PRINT_OPERATION_RESPONSE_CANCEL) {
    g_signal_handlers_disconnect_matched(job->operation, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, job);
    finish(job, "cancelled");
  }
}

}  // namespace

void print_html(PrintRequest request, std::function<void(std::string)> done) {
  auto* job = new PrintJob{std::move(request), std::move(done)};
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      +[](gpointer data) -> gboolean {
        auto* j = static_cast<PrintJob*>(data);
        WebKitSettings* settings = webkit_settings_new();
        webkit_settings_set_enable_javascript(settings, FALSE);
        // A new view has a floating reference; sinking it makes the job its owner, since no
        // container takes it.
        j->view = WEBKIT_WEB_VIEW(g_object_ref_sink(webkit_web_view_new_with_settings(settings)));
        g_object_unref(settings);
        g_signal_connect(j->view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer d) {
                           auto* job = static_cast<PrintJob*>(d);
                           // Earlier load events are skipped, and the flag lets one job start one
                           // print.
                           if (event != WEBKIT_LOAD_FINISHED || job->started) return;
                           job->started = true;
                           print_loaded(job);
                         }),
                         j);
        g_signal_connect(j->view, "load-failed",
                         G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, gchar*, GError* error, gpointer d) -> gboolean {
                           auto* job = static_cast<PrintJob*>(d);
                           if (job->started) return FALSE;
                           job->started = true;
                           // WebKit emits load-changed with FINISHED after a failure too, so the
                           // handlers are cut off before finish deletes the job they point to.
                           g_signal_handlers_disconnect_matched(job->view, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, d);
                           finish(job, error && error->message ? error->message : "the document did not load");
                           return FALSE;
                         }),
                         j);
        // A blank base: the document's relative links reach nothing.
        webkit_web_view_load_html(j->view, j->request.html.c_str(), "about:blank");
        return G_SOURCE_REMOVE;
      },
      job, nullptr);
}

}  // namespace webview_host
