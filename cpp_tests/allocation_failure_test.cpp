// Memory exhaustion anywhere in loading or rendering leaves as std::bad_alloc:
// no noexcept function, thread boundary or catch turns it into a terminate or
// into another error. Every allocation from the n-th one on fails, for each n
// until the operation gets through.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <exception>
#include <functional>
#include <new>
#include <string>
#include <typeinfo>

#include "configuration/load.hpp"
#include "section/table.hpp"

namespace {

// Allocations left before they start failing; negative: never.
std::atomic<long> allocations_left{-1};
std::atomic<bool> refused{false};

}  // namespace

void* operator new(std::size_t size) {
    if (allocations_left.load(std::memory_order_relaxed) >= 0 &&
        allocations_left.fetch_sub(1, std::memory_order_relaxed) <= 0) {
        refused = true;
        throw std::bad_alloc();
    }
    if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
    throw std::bad_alloc();
}

// g++ cannot see that these pair with the replacement above.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
#pragma GCC diagnostic pop

namespace vexa::configuration {
namespace {

// Runs `operation` with every allocation from the n-th on refused, for
// n = 0, 1, ... until it gets through without a refusal. Returns how many
// rounds that took.
long rounds_until_it_gets_through(const std::function<void()>& operation) {
    for (long n = 0;; ++n) {
        refused = false;
        const char* other = nullptr;
        allocations_left = n;
        try {
            operation();
        } catch (const std::bad_alloc&) {
        } catch (const std::exception& error) {
            other = typeid(error).name();
        } catch (...) {
            other = "a non-standard exception";
        }
        allocations_left = -1;
        if (other != nullptr) {
            ADD_FAILURE() << "allocation " << n << " refused: " << other << " instead of bad_alloc";
            return n;
        }
        if (!refused) return n;
    }
}

std::string repeated(std::string_view piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

void render_all(const Configuration& configuration) {
    (void)section::section_table_text("config", configuration.config);
    (void)section::section_table_text("load", configuration.load.onnx());
    (void)section::section_table_text("build", configuration.build);
    if (configuration.accuracy_analysis) {
        (void)section::section_table_text("accuracy_analysis", *configuration.accuracy_analysis);
    }
    (void)section::section_table_text("export", configuration.export_);
}

struct Document {
    std::string name;
    std::string text;
    bool loads;
};

class AllocationFailure : public testing::TestWithParam<Document> {};

TEST_P(AllocationFailure, LeavesAsBadAlloc) {
    const std::string& text = GetParam().text;
    ASSERT_EQ(parse_configuration(text).has_value(), GetParam().loads);
    const long rounds = rounds_until_it_gets_through([&] {
        auto result = parse_configuration(text);
        if (result) render_all(*result);
        else (void)result.error().display();
    });
    EXPECT_GT(rounds, 10);  // the document did need memory
}

const Document documents[] = {
    {"full", R"([config]
mean_values = [0, 0, 0]
std_values = [255.5, 255, 255]
target_platform = "vx7100"
custom_string = "esc \u001b del \u007f csi \u009b"
[load]
model_type = "Onnx"
model = "m.onnx"
inputs = ["images", "a\u001bb"]
input_size_list = [[1, 3, 640, 640]]
[build]
dataset = "two\nlines"
[accuracy_analysis]
inputs = ["a.jpg"]
[export]
export_path = "out.vexa"
)", true},
    {"syntax_error", "[config]\ntarget_platform = \"x\" junk\n", false},
    {"value_error", "[config]\noptimization_level = 300\n", false},
    {"deep_key_on_its_own_thread", "a" + repeated(".b", 2000) + " = 1\n", true},
};

INSTANTIATE_TEST_SUITE_P(Cases, AllocationFailure, testing::ValuesIn(documents),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace vexa::configuration
