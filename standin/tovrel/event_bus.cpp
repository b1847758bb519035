// The Tovrel event bus: one bus object per loaded copy of the library.
namespace {

struct EventBus {
  char tag[8] = "Tovrel";
  int version = 1;
};

EventBus bus;

}  // namespace

extern "C" __attribute__((visibility("default"))) void* DLLGetTovrel() { return &bus; }
