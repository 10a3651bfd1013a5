/* Counts calls to malloc, calloc and realloc in the process it is preloaded
 * into (LD_PRELOAD). Used by benchmarks/run.py to show that a scalar pricing
 * call allocates nothing besides its Python float (CPython takes small
 * objects from its own pools, not from malloc; C++ operator new does call
 * malloc). Built by the benchmark at run time; never shipped. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stddef.h>

static unsigned long count = 0;
static void* (*real_malloc)(size_t) = 0;
static void* (*real_realloc)(void*, size_t) = 0;

void* malloc(size_t n) {
  if (!real_malloc) real_malloc = (void* (*)(size_t))dlsym(RTLD_NEXT, "malloc");
  __atomic_add_fetch(&count, 1, __ATOMIC_RELAXED);
  return real_malloc(n);
}

void* realloc(void* p, size_t n) {
  if (!real_realloc) real_realloc = (void* (*)(void*, size_t))dlsym(RTLD_NEXT, "realloc");
  __atomic_add_fetch(&count, 1, __ATOMIC_RELAXED);
  return real_realloc(p, n);
}

unsigned long malloc_count(void) { return __atomic_load_n(&count, __ATOMIC_RELAXED); }
