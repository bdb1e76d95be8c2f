// The input controller under a fuzzer: every input is a script of keys, pauses and companion
// answers (see ime/testing/controller_driver.h); a broken rule aborts with its reason.
#include <fstream>
#include <string>

#include "common/testing/test_home.h"
#include "fuzz/fuzz_check.h"
#include "ime/testing/controller_driver.h"

namespace {

struct Setup {
    Setup() {
        home.writeBridgeFile(R"({"port": 4321, "token": "secret"})");
        const std::string dict = home.root() + "/driver.dict";
        std::ofstream(dict) << tavrin::ime::testing::ControllerDriver::kDictionary;
        engine.load(dict);
    }

    tavrin::testing::TestHome home;
    tavrin::engine::PinyinEngine engine;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Setup setup;
    tavrin::ime::testing::ControllerDriver driver(setup.engine);
    const std::string why = driver.play({data, size});
    tavrin::fuzz::check(why.empty(), why.c_str());
    return 0;
}
