/* Sorting and searching: insertion sort, an iterative quicksort with its own
 * stack, heapsort, a sort of string pointers and binary search. Written for
 * Zendrik's benchmark as a sample of compiled Z80 code. */
#include "board.h"

#define COUNT 200

static int16_t values[COUNT];
static int16_t copy[COUNT];

/* Each value shifts left past larger ones and stops at equal ones, so equal values keep their
   order; n of 0 or 1 does nothing. */
static void insertion_sort(int16_t *a, uint16_t n) {
  for (uint16_t i = 1; i < n; i++) {
    int16_t v = a[i];
    uint16_t j = i;
    while (j > 0 && a[j - 1] > v) {
      a[j] = a[j - 1];
      j--;
    }
    a[j] = v;
  }
}

static void swap(int16_t *a, int16_t *b) {
  int16_t t = *a;
  *a = *b;
  *b = t;
}

static void quick_sort(int16_t *a, uint16_t n) {
  /* The stack holds half-open ranges [low, high) as pairs, pushed low then high and popped high
     then low; 32 entries hold 16 pairs. */
  uint16_t stack[32];
  uint8_t top = 0;
  stack[top++] = 0;
  stack[top++] = n;
  while (top) {
    uint16_t high = stack[--top], low = stack[--top];
    /* Ranges shorter than 8, including empty ones, are finished by insertion sort. */
    if (high - low < 8) {
      insertion_sort(a + low, high - low);
      continue;
    }
    uint16_t mid = low + (high - low) / 2;
    /* After these three swaps a[low] <= a[mid] <= a[high - 1]. The pivot is the median of the
       three, and the end values stop the scans below. */
    if (a[mid] < a[low]) swap(&a[mid], &a[low]);
    if (a[high - 1] < a[low]) swap(&a[high - 1], &a[low]);
    if (a[high - 1] < a[mid]) swap(&a[high - 1], &a[mid]);
    int16_t pivot = a[mid];
    uint16_t i = low, j = high - 1;
    for (;;) {
      while (a[i] < pivot) i++;
      while (a[j] > pivot) j--;
      /* When the scans cross, [low, j] holds values no greater than the pivot and [j + 1, high)
         holds values no smaller. */
      if (i >= j) break;
      swap(&a[i++], &a[j--]);
    }
    /* The smaller part goes on top, so the stack stays shallow. */
    if (j + 1 - low < high - j - 1) {
      /* For example, low 0, high 100 and j 29: the left part (30) is smaller than the right (70),
         so the right is pushed first and the left is popped next. */
      stack[top++] = j + 1;
      stack[top++] = high;
      stack[top++] = low;
      stack[top++] = j + 1;
    } else {
      stack[top++] = low;
      stack[top++] = j + 1;
      stack[top++] = j + 1;
      stack[top++] = high;
    }
  }
}

static void sift_down(int16_t *a, uint16_t root, uint16_t n) {
  for (;;) {
    /* The children of root are 2*root+1 and 2*root+2; the larger one is swapped up until the root
       is no smaller than both. */
    uint16_t child = 2 * root + 1;
    if (child >= n) return;
    if (child + 1 < n && a[child] < a[child + 1]) child++;
    if (a[root] >= a[child]) return;
    swap(&a[root], &a[child]);
    root = child;
  }
}

static void heap_sort(int16_t *a, uint16_t n) {
  /* i-- > 0 runs i from n/2 - 1 down to 0 without unsigned wraparound, building a max-heap. */
  for (uint16_t i = n / 2; i-- > 0;) sift_down(a, i, n);
  while (n > 1) {
    /* The maximum moves to the end and the heap shrinks by one, so the sorted tail grows from the
       back. */
    swap(&a[0], &a[--n]);
    sift_down(a, 0, n);
  }
}

static int8_t compare_text(const char *a, const char *b) {
  while (*a && *a == *b) {
    a++;
    b++;
  }
  /* Characters compare as unsigned at the first mismatch or at the end of a: "beta" against
     "delta" gives 'b' - 'd' = -2. */
  return (int8_t)((uint8_t)*a - (uint8_t)*b);
}

static void sort_names(const char **names, uint8_t n) {
  /* This is a Shell sort with gaps n/2, n/4, ... down to 1 (5, 2, 1 for ten names). The final
     gap-1 pass is an insertion sort. */
  for (uint8_t gap = n / 2; gap; gap /= 2)
    for (uint8_t i = gap; i < n; i++)
      for (uint8_t j = i; j >= gap && compare_text(names[j - gap], names[j]) > 0; j -= gap) {
        /* Only the pointers are exchanged; the strings themselves stay where they are. */
        const char *t = names[j];
        names[j] = names[j - gap];
        names[j - gap] = t;
      }
}

static int16_t binary_search(const int16_t *a, uint16_t n, int16_t key) {
  /* This is a lower-bound search: low ends at the first index whose value is at least key, and -1
     means key is absent. */
  uint16_t low = 0, high = n;
  while (low < high) {
    uint16_t mid = (low + high) >> 1;
    if (a[mid] < key)
      low = mid + 1;
    else
      high = mid;
  }
  return (low < n && a[low] == key) ? (int16_t)low : -1;
}

static uint8_t sorted(const int16_t *a, uint16_t n) {
  for (uint16_t i = 1; i < n; i++)
    if (a[i - 1] > a[i]) return 0;
  return 1;
}

static void fill(void) {
  uint16_t x = 12345;
  for (uint16_t i = 0; i < COUNT; i++) {
    /* The same seed gives the same 200 values on every call, which lets main refill identical
       input. */
    x = (uint16_t)(x * 25173u + 13849u);
    values[i] = (int16_t)x;
  }
}

int main(void) {
  static const char *names[] = {"zeta", "alpha", "kappa", "delta", "omega", "beta",
                                "gamma", "iota", "mu", "epsilon"};
  uint8_t ok = 1;
  fill();
  for (uint16_t i = 0; i < COUNT; i++) copy[i] = values[i];
  insertion_sort(copy, COUNT);
  ok &= sorted(copy, COUNT);
  /* Each sort works in place, so values is refilled before the next sort to give each one the same
     unsorted input. */
  fill();
  quick_sort(values, COUNT);
  ok &= sorted(values, COUNT);
  fill();
  heap_sort(values, COUNT);
  ok &= sorted(values, COUNT);
  /* copy holds the same data sorted, so its element is present in values and the search must find
     it. */
  ok &= binary_search(values, COUNT, copy[COUNT / 3]) >= 0;
  sort_names(names, 10);
  for (uint8_t i = 0; i < 10; i++) {
    put_text(names[i]);
    put_char(' ');
  }
  put_text(ok ? "\r\nsorted\r\n" : "\r\nNOT sorted\r\n");
  /* The exit status is 1 when any check failed. */
  return !ok;
}
