#include "module_error.hpp"

namespace vexa {

ModuleError::ModuleError(configuration::LoadError error)
    : error_(std::visit([](auto&& e) -> decltype(error_) { return std::move(e); }, std::move(error))) {}

ModuleError ModuleError::unchanged(bridge::PyError error) {
    ModuleError unchanged(std::move(error));
    unchanged.unchanged_ = true;
    return unchanged;
}

std::string ModuleError::display() const {
    return std::visit([](const auto& error) { return std::string(error.display()); }, error_);
}

void raise_for(ModuleError error) {
    if (error.unchanged_) {
        std::get<bridge::PyError>(std::move(error.error_)).restore();
        return;
    }
    std::string text = error.display();
    // The replaced exception, its traceback and the frames these keep alive go
    // before the RuntimeError is set: a finaliser run by that release must not
    // find the new exception already pending.
    { ModuleError released = std::move(error); }
    bridge::PyError::pending(PyExc_RuntimeError, std::move(text)).restore();
}

}  // namespace vexa
