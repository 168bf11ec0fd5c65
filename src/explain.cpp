#include "explain.hpp"

#include "configuration/load.hpp"
#include "section/table.hpp"

namespace vexa {

std::expected<void, bridge::ModuleError> explain(std::string_view path) {
    auto loaded = configuration::load_configuration(path);
    if (!loaded) return std::unexpected(bridge::ModuleError(std::move(loaded.error())));
    const configuration::Configuration& configuration = *loaded;

    section::write_stdout("\n[Configuration Summary]\n\n");
    // Stage order, whatever the order of the sections in the file.
    section::print_section_table("config", configuration.config);
    section::print_section_table("load", configuration.load.onnx());
    section::print_section_table("build", configuration.build);
    if (configuration.accuracy_analysis)
        section::print_section_table("accuracy_analysis", *configuration.accuracy_analysis);
    section::print_section_table("export", configuration.export_);
    return {};
}

}  // namespace vexa
