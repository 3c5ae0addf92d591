/* Prints its arguments, one per line, into the file named by ARGS_PRINTER_OUT. */
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv) {
  const char* out = getenv("ARGS_PRINTER_OUT");
  FILE* f = out != NULL ? fopen(out, "w") : stdout;
  if (f == NULL) return 1;
  for (int i = 1; i < argc; ++i) fprintf(f, "[%s]\n", argv[i]);
  if (f != stdout) fclose(f);
  return 0;
}
