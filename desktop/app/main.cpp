// Entry point: everything happens in app_main.
int app_main();

int main() { return app_main(); }
