#pragma once

namespace zeltrano {

// The common polymorphic root of the system's classes. An untyped user
// pointer handed through a callback is always a CObject*, so that the
// receiving side can test the kind of object behind it with dynamic_cast.
class CObject {
 public:
  CObject() = default;
  CObject(const CObject&) = delete;
  CObject& operator=(const CObject&) = delete;
  virtual ~CObject() = default;
};

}  // namespace zeltrano
