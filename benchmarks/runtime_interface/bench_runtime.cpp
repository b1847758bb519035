// A runtime entry point for the call-overhead benchmark.
#define EXPORT extern "C" __attribute__((visibility("default")))

EXPORT int VelmoValueCard(int handle, int* card) {
  *card = handle;
  return 1;
}
