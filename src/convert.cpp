// The conversion pipeline: one toolkit object, then each registered stage in turn.
#include "convert.hpp"

#include "bridge/calls.hpp"
#include "bridge/lock.hpp"
#include "configuration/load.hpp"
#include "signals.hpp"
#include "stage_arguments.hpp"

namespace vexa {
namespace {

using bridge::PyError;
using bridge::PyObjectRef;
using bridge::PyResult;
using configuration::Section;
using configuration::StageCall;

// A stage's result must be an integer fitting 32 bits, and 0 for success.
PyResult<void> check_stage_code(std::string_view stage, PyObject* result) {
    // An extraction error is passed on unchanged.
    auto code = bridge::extract_i32(result);
    if (!code) return std::unexpected(std::move(code.error()));
    if (*code != 0) {
        // For example, code 2 from a stage named x becomes a RuntimeError reading "vexa.x failed
        // with code 2".
        return std::unexpected(PyError::pending(
            PyExc_RuntimeError,
            "vexa." + std::string(stage) + " failed with code " + std::to_string(*code)));
    }
    return {};
}

// Both names are used only in run_stages to import the API module and fetch the toolkit class.
constinit bridge::KeptName api_module_name{"vexa.api"};
constinit bridge::KeptName toolkit_class_name{"VEXA"};

// Each section's stage method.
template <class S>
constinit bridge::KeptName stage_method{Section<S>::stage};

// One stage: its arguments are built before its method is looked up, so a
// failure there (an initial-values file that cannot be loaded) never reaches
// the toolkit.
template <class S>
PyResult<void> run_stage(PyObject* toolkit, const S& section) {
    // Used only in the failure message; the method itself is looked up through stage_method<S>.
    constexpr std::string_view method = Section<S>::stage;
    // The toolkit stays owned by run_stages' reference; this one just gives the calls a handle.
    auto self = PyObjectRef::borrow(toolkit);
    // This form builds no keyword arguments: the method is called with the positional argument
    // alone.
    if constexpr (Section<S>::call == StageCall::MethodWithPositional) {
        auto result = bridge::call_method1(self.get(), stage_method<S>, positional_argument(section));
        if (!result) return std::unexpected(std::move(result.error()));
        return check_stage_code(method, result->get());
    } else {
        auto kwargs = to_kwargs(section);
        if (!kwargs) return std::unexpected(std::move(kwargs.error()));
        auto function = bridge::get_attr(self.get(), stage_method<S>);
        if (!function) return std::unexpected(std::move(function.error()));
        PyResult<PyObjectRef> result;
        // This form needs a positional argument. An unset one is an internal failure, not a Python
        // error.
        if constexpr (Section<S>::call == StageCall::PositionalAndKeywords) {
            const auto positional = positional_argument(section);
            check(positional.has_value(), "a positional stage argument is unset");
            result = bridge::call1_kwargs(function->get(), *positional, kwargs->get());
        } else {
            result = bridge::call_kwargs(function->get(), kwargs->get());
        }
        // The method reference is dropped before the result is examined, whichever call form ran.
        function->reset();
        if (!result) return std::unexpected(std::move(result.error()));
        return check_stage_code(method, result->get());
    }
}

PyResult<void> run_stages(const configuration::Configuration& configuration) {
    // The lock scope covers the import, the toolkit's construction and every stage call.
    bridge::LockScope lock;
    PyObjectRef toolkit;
    {
        auto api = bridge::import_module(api_module_name);
        if (!api) return std::unexpected(std::move(api.error()));
        auto toolkit_class = bridge::get_attr(api->get(), toolkit_class_name);
        if (!toolkit_class) return std::unexpected(std::move(toolkit_class.error()));
        auto created = bridge::call0(toolkit_class->get());
        if (!created) return std::unexpected(std::move(created.error()));
        toolkit = std::move(*created);
    }
    // Starts as success, so a configuration in which no stage runs converts successfully.
    PyResult<void> outcome;
    // A section that is absent, or whose stage_runs is false, is skipped with true. Otherwise the
    // lambda returns whether its stage succeeded, and the outcome of the last stage run is
    // returned.
    configuration::for_each_section([&]<class S>(std::type_identity<S>) {
        const S* section = Section<S>::find(configuration);
        if (section == nullptr || !Section<S>::stage_runs(*section)) return true;
        outcome = run_stage(toolkit.get(), *section);
        return outcome.has_value();
    });
    return outcome;
}

}  // namespace

std::expected<void, ModuleError> convert(std::string_view path) {
    auto configuration = load_configuration(path);
    if (!configuration) return std::unexpected(std::move(configuration.error()));
    // Load errors are already ModuleErrors and pass through as they are. Python errors from the
    // stages are wrapped here.
    if (auto done = run_stages(*configuration); !done)
        return std::unexpected(ModuleError(std::move(done.error())));
    return {};
}

}  // namespace vexa
