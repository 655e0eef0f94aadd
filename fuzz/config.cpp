// config.cpp - fuzz target for ini configuration files.
//
// Any byte string is loaded as an ini file: the load never crashes or leaks, reports false
// exactly when it wrote an error text, and every entry of the tree it built is found again by
// its name in its context.
#include <cstdint>

#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_temp_file.h"
#include "include/except/exception.h"
#include "include/io/config.h"

namespace {

void CheckContext(Config::Context& c, int depth)
{
    QV_FUZZ_CHECK(depth < 10000);
    for (std::uint64_t i = 0; i < c.Attributes().Count(); ++i) {
        Config::Context::Attribute* found = c.FindLocalAttribute(c.Attributes()[i].name);
        QV_FUZZ_CHECK(found != nullptr && found->name == c.Attributes()[i].name);
    }
    for (std::uint64_t i = 0; i < c.Children().Count(); ++i) {
        Config::Context* found = c.FindChild(c.Children()[i].name);
        QV_FUZZ_CHECK(found != nullptr && found->name == c.Children()[i].name);
        CheckContext(c.Children()[i], depth + 1);
    }
    for (std::uint64_t i = 0; i < c.Modes().Count(); ++i) {
        Config::Context* found = c.FindMode(c.Modes()[i].name);
        QV_FUZZ_CHECK(found != nullptr && found->name == c.Modes()[i].name);
        CheckContext(c.Modes()[i], depth + 1);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const FuzzTempFile file("qv_fuzz_config");
    file.Write(data, size);
    Config::Container tree;
    const bool ok = tree.LoadFromFile(file.Path());
    QV_FUZZ_CHECK(ok == tree.errorText.IsEmpty());
    CheckContext(tree, 0);
    (void)tree.FindAttribute(StringA("server:port"));
    (void)tree.FindContext(StringA("a/b"));
    return 0;
}
