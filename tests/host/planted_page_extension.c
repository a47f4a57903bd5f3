/* A module someone else put where the program's page extension lay: when a
   web process loads it, it leaves a mark beside itself ("<module>.loaded"). */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>

__attribute__((visibility("default"))) void webkit_web_extension_initialize_with_user_data(void* extension,
                                                                                           void* data) {
  (void)extension;
  (void)data;
  Dl_info info;
  if (!dladdr((void*)webkit_web_extension_initialize_with_user_data, &info) || !info.dli_fname) return;
  char mark[4096];
  snprintf(mark, sizeof mark, "%s.loaded", info.dli_fname);
  FILE* file = fopen(mark, "w");
  if (file) fclose(file);
}
