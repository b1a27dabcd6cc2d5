/* The least a GTK program does to show the installer's window: a borderless 601x464 window,
   centred, painted in the installer's blue with cairo. The first-frame peer. */
#include <gtk/gtk.h>

static gboolean draw(GtkWidget *w, cairo_t *cr, gpointer data) {
  (void)w;
  (void)data;
  cairo_set_source_rgb(cr, 0.0, 153 / 255.0, 204 / 255.0);
  cairo_paint(cr);
  return TRUE;
}

int main(int argc, char **argv) {
  gtk_init(&argc, &argv);
  GtkWidget *win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_decorated(GTK_WINDOW(win), FALSE);
  gtk_window_set_default_size(GTK_WINDOW(win), 601, 464);
  gtk_window_set_position(GTK_WINDOW(win), GTK_WIN_POS_CENTER);
  gtk_widget_set_app_paintable(win, TRUE);
  g_signal_connect(win, "draw", G_CALLBACK(draw), NULL);
  g_signal_connect(win, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  gtk_widget_show(win);
  gtk_main();
  return 0;
}
