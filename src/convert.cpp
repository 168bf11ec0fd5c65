#include "convert.hpp"

#include "bridge/calls.hpp"
#include "bridge/lock.hpp"
#include "configuration/load.hpp"
#include "configuration/stage_args.hpp"
#include "signals.hpp"

namespace vexa {
namespace {

using bridge::PyError;
using bridge::PyObjectRef;
using bridge::PyResult;

// config, load_onnx, build and accuracy_analysis: keyword arguments, plus the
// model path as the one positional argument of load_onnx.
template <class S>
PyResult<void> run_keyword_stage(PyObject* toolkit, std::string_view method, const S& section) {
    auto kwargs = configuration::to_kwargs(section);
    if (!kwargs) return std::unexpected(std::move(kwargs.error()));
    auto self = PyObjectRef::borrow(toolkit);
    auto function = bridge::get_attr(self.get(), method);
    if (!function) return std::unexpected(std::move(function.error()));
    auto positional = configuration::positional_argument(section);
    auto result = positional ? bridge::call1_kwargs(function->get(), *positional, kwargs->get())
                             : bridge::call_kwargs(function->get(), kwargs->get());
    function->reset();
    if (!result) return std::unexpected(std::move(result.error()));
    return bridge::check_stage_code(method, result->get());
}

PyResult<void> run_export_stage(PyObject* toolkit, const configuration::ExportConfig& section) {
    constexpr std::string_view method = "export_vexa";
    auto self = PyObjectRef::borrow(toolkit);
    auto result = bridge::call_method1(self.get(), method, configuration::positional_argument(section));
    if (!result) return std::unexpected(std::move(result.error()));
    return bridge::check_stage_code(method, result->get());
}

PyResult<void> run_stages(const configuration::Configuration& configuration) {
    bridge::LockScope lock;
    PyObjectRef toolkit;
    {
        auto api = bridge::import_module("vexa.api");
        if (!api) return std::unexpected(std::move(api.error()));
        auto toolkit_class = bridge::get_attr(api->get(), "VEXA");
        if (!toolkit_class) return std::unexpected(std::move(toolkit_class.error()));
        auto created = bridge::call0(toolkit_class->get());
        if (!created) return std::unexpected(std::move(created.error()));
        toolkit = std::move(*created);
    }
    if (auto done = run_keyword_stage(toolkit.get(), "config", configuration.config); !done) return done;
    if (auto done = run_keyword_stage(toolkit.get(), "load_onnx", configuration.load.onnx()); !done) return done;
    if (auto done = run_keyword_stage(toolkit.get(), "build", configuration.build); !done) return done;
    // Without inputs there is nothing to analyse: the stage is skipped and its
    // method never looked up.
    if (configuration.accuracy_analysis && !configuration.accuracy_analysis->inputs.empty()) {
        auto done = run_keyword_stage(toolkit.get(), "accuracy_analysis", *configuration.accuracy_analysis);
        if (!done) return done;
    }
    return run_export_stage(toolkit.get(), configuration.export_);
}

}  // namespace

std::expected<void, bridge::ModuleError> convert(std::string_view path) {
    auto configuration = load_configuration(path);
    if (!configuration) return std::unexpected(std::move(configuration.error()));
    if (auto done = run_stages(*configuration); !done)
        return std::unexpected(bridge::ModuleError(std::move(done.error())));
    return {};
}

}  // namespace vexa
