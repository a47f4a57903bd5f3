// The GTK application is being built.
