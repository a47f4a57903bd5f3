/*
 * Program entry, which returns app_main's exit code.
 */
#include "app/app_main.h"

int main() { return vemora::app_main(); }
