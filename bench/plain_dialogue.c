/* The same dialogue in plain C with stdio, as a baseline for what a run of it costs: the
   benchmark builds it dynamically linked and as a static PIE. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static char *line(void) {
  static char *text;
  static size_t capacity;
  ssize_t got = getline(&text, &capacity, stdin);
  if (got < 0) {
    fputs("plain: input ended\n", stderr);
    exit(1);
  }
  if (got > 0 && text[got - 1] == '\n') text[--got] = '\0';
  if (got > 0 && text[got - 1] == '\r') text[--got] = '\0';
  return text;
}

int main(void) {
  fputs("dawaj imi\xC4\x99 chuju: ", stdout);
  fflush(stdout);
  char *k = strdup(line());
  fputs(strchr(k, 'a') ? "\n\nxd masz a w nazwie xddddd szacunek, ale jednak nie\n\n\n"
                       : "\n\nHOW DARE YOU! nie ma a w towim chujowym tek\xC5\x9B" "cie!!!!\n\n\n",
        stdout);
  fputs("A teraz ciskasz z ca\xC5\x82" "ej pety w ENTER I LECIMY DALEJ\n\n", stdout);
  fflush(stdout);
  line();
  unsigned int seed;
  FILE *random = fopen("/dev/urandom", "rb");
  if (!random || fread(&seed, sizeof seed, 1, random) != 1) return 1;
  fclose(random);
  srand(seed);
  int count = 1 + rand() % 255;
  for (int i = 0; i < count; ++i) printf("jeb si\xC4\x99 %s, debilu jebany, chujku pierdolony\n", k);
  printf("\n\nta liczba nie dla psa, a dla autora: %d\n", count);
  fputs("\n\nteraz naciskasz enter i koniec, zjebie", stdout);
  fflush(stdout);
  line();
  return fclose(stdout) == 0 ? 0 : 1;
}
