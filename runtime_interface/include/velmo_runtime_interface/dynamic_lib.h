// One dynamic library held by an interface object.
#pragma once

namespace velmoifc_Common {

class DynamicLib {
 public:
  // A non-null name loads the library; a failed load leaves the object empty.
  explicit DynamicLib(const char* nameOrPath = nullptr);
  virtual ~DynamicLib();
  DynamicLib(const DynamicLib&) = delete;
  DynamicLib& operator=(const DynamicLib&) = delete;

  virtual bool load(const char* nameOrPath);
  virtual void unload();
  virtual void* symbol(const char* name) const;
  virtual bool isLoaded() const;

 private:
  void* module_ = nullptr;
};

}  // namespace velmoifc_Common
