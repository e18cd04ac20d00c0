#pragma once

#include <atomic>

// Core Foundation's object life: reference-counted objects handed around as
// untyped pointers, made with one reference by a Create or Copy call and
// given back with release. Only what the client needs of it.
namespace darwin::cf {

class Object {
public:
    Object() = default;
    virtual ~Object();
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

private:
    friend const void* retain(const void*);
    friend void release(const void*);
    friend long retainCount(const void*);
    mutable std::atomic<long> references_{1};
};

// Each takes an object made by this layer; never null.
const void* retain(const void* object);
// The last release deletes the object.
void release(const void* object);
long retainCount(const void* object);

}  // namespace darwin::cf
