#include "bridge/lock.hpp"

#include <atomic>
#include <mutex>
#include <vector>

#include "failure.hpp"

namespace vexa::bridge {
namespace {

thread_local int depth = 0;
// This thread's own thread state, noted when it enters the module: it does
// not change while the thread is inside, and comparing with it is cheaper
// than asking for it at every release.
thread_local PyThreadState* own_state = nullptr;

// Objects whose release had to wait for a thread holding the lock. Created on
// first use; in this module every release happens under the lock, so it stays
// empty in practice.
struct PendingReleases {
    std::mutex mutex;
    std::vector<PyObject*> objects;
};
std::atomic<PendingReleases*> pending{nullptr};

PendingReleases& pending_releases() {
    static PendingReleases instance;
    pending.store(&instance, std::memory_order_release);
    return instance;
}

void apply_pending_releases() {
    PendingReleases* list = pending.load(std::memory_order_acquire);
    if (!list) return;
    std::vector<PyObject*> objects;
    {
        std::lock_guard guard(list->mutex);
        if (list->objects.empty()) return;
        objects.swap(list->objects);
    }
    for (PyObject* object : objects) Py_DECREF(object);
}

std::once_flag interpreter_checked;

// Whether this thread holds the interpreter lock at this moment. The lock
// depth only counts scopes: at exit the interpreter ends a thread that waits
// for the lock inside a call by unwinding it, lock-less, through those
// scopes. PyGILState_Check() cannot tell, since it answers yes for every
// thread once finalisation has begun; the thread state that holds the lock
// being this thread's own can.
bool holds_interpreter_lock() {
    return own_state != nullptr && _PyThreadState_UncheckedGet() == own_state;
}

void note_own_state() {
    if (depth == 0) own_state = PyGILState_GetThisThreadState();
}

}  // namespace

void release_reference(PyObject* object) {
    if (depth > 0 && holds_interpreter_lock()) {
        Py_DECREF(object);
        return;
    }
    PendingReleases& list = pending_releases();
    std::lock_guard guard(list.mutex);
    list.objects.push_back(object);
}

LockScope::LockScope() {
    if (depth > 0) {
        ++depth;
        return;
    }
    std::call_once(interpreter_checked,
                   [] { check(Py_IsInitialized() != 0, "the Python interpreter is not initialized"); });
    if (depth <= 0) {
        state_ = PyGILState_Ensure();
        acquired_ = true;
    }
    note_own_state();
    ++depth;
    apply_pending_releases();
}

LockScope::~LockScope() {
    // A thread unwound at exit no longer has the lock to give back.
    if (acquired_ && holds_interpreter_lock()) PyGILState_Release(state_);
    --depth;
}

EntryFrame::EntryFrame() {
    note_own_state();
    ++depth;
    apply_pending_releases();
}

EntryFrame::~EntryFrame() { --depth; }

}  // namespace vexa::bridge
