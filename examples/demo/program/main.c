/* The demonstration program: its initialised data is copied into data
   memory by the template and its zeroed data cleared by it; main's result
   is the exit status the start-up code hands to the host. */
void put(const char *s);

char greeting[] = "hello from the VEMO200A";
int visits = 41;
int tally[16];
static const char digits[] = "0123456789";

static void number(const char *what, int v) {
  char b[16];
  int i = 15;
  b[i] = 0;
  b[--i] = '\n';
  do { b[--i] = digits[v % 10]; v /= 10; } while (v);
  put(what);
  put(b + i);
}

int main(void) {
  int sum = 0;
  for (int i = 0; i < 16; ++i) sum += tally[i];
  ++visits;
  put(greeting);
  put("\n");
  number("visits ", visits);
  number("zeroed ", sum);
  return 0;
}
