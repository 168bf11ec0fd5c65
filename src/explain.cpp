#include "explain.hpp"

#include "configuration/load.hpp"
#include "section/table.hpp"

namespace vexa {

std::expected<void, bridge::ModuleError> explain(std::string_view path) {
    auto loaded = configuration::load_configuration(path);
    if (!loaded) return std::unexpected(bridge::ModuleError(std::move(loaded.error())));
    const configuration::Configuration& configuration = *loaded;

    section::write_stdout("\n[Configuration Summary]\n\n");
    // Stage order, whatever the order of the sections in the file; a section
    // the file leaves out that has no default (accuracy_analysis) is not shown.
    configuration::for_each_section([&]<class S>(std::type_identity<S>) {
        if (const S* section = configuration::Section<S>::find(configuration))
            section::print_section_table(configuration::Section<S>::name, *section);
    });
    return {};
}

}  // namespace vexa
