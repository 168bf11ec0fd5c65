/*
 * Wraps the configuration loader so that a signal handler raising during a blocking open or read
 * ends the load with the handler's own exception, unchanged.
 */
#include "signals.hpp"

#include <optional>

namespace vexa {

bridge::PyResult<void> run_signal_handlers() {
    if (PyErr_CheckSignals() < 0) return std::unexpected(bridge::PyError::fetch());
    return {};
}

std::expected<configuration::Configuration, ModuleError> load_configuration(std::string_view path) {
    std::optional<bridge::PyError> raised;
    // Returning false stops the loader; the exception is kept for after it returns, and takes the
    // place of the loader's own error.
    const configuration::InterruptHook on_interrupt = [&raised] {
        auto handled = run_signal_handlers();
        if (handled) return true;
        raised.emplace(std::move(handled.error()));
        return false;
    };
    auto loaded = configuration::load_configuration(path, on_interrupt);
    if (loaded) return std::move(*loaded);
    if (raised) return std::unexpected(ModuleError::unchanged(std::move(*raised)));
    return std::unexpected(ModuleError(std::move(loaded.error())));
}

}  // namespace vexa
