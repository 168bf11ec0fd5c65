// The interpreter lock: per-thread lock depth, lock scopes, deferred releases.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace vexa::bridge {

// Drops one reference: at once when this thread holds the lock, otherwise
// queued until some thread next enters a lock scope.
void release_reference(PyObject* object);

// Guarantees the interpreter lock for its lifetime; nested scopes only count.
class LockScope {
public:
    LockScope();
    ~LockScope();
    LockScope(const LockScope&) = delete;
    LockScope& operator=(const LockScope&) = delete;

private:
    bool acquired_ = false;
    PyGILState_STATE state_{};
};

// The scope around the module's init function and entry functions: the
// interpreter calls them with the lock held, so this only counts.
class EntryFrame {
public:
    EntryFrame();
    ~EntryFrame();
    EntryFrame(const EntryFrame&) = delete;
    EntryFrame& operator=(const EntryFrame&) = delete;
};

}  // namespace vexa::bridge
