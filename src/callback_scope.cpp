#include "callback_scope.h"

namespace tsr {

namespace {

thread_local const CallbackScope *innermost = nullptr;

}  // namespace

CallbackScope::CallbackScope(const void *owner, CallbackKind kind) : owner_(owner), kind_(kind), outer_(innermost) {
    innermost = this;
}

CallbackScope::~CallbackScope() { innermost = outer_; }

bool CallbackScope::active() { return innermost != nullptr; }

bool CallbackScope::insidePacket() {
    for (const CallbackScope *scope = innermost; scope != nullptr; scope = scope->outer_) {
        if (scope->kind_ == CallbackKind::Packet) return true;
    }
    return false;
}

bool CallbackScope::inside(const void *owner) {
    for (const CallbackScope *scope = innermost; scope != nullptr; scope = scope->outer_) {
        if (scope->owner_ == owner) return true;
    }
    return false;
}

}  // namespace tsr
