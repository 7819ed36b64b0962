// A plugin whose only part is a script that every page runs at document
// start: how the test helpers and benchmarks drive the program's own page.
#pragma once

#include <string>
#include <utility>

#include "cadre/plugin.hpp"

namespace ivorel::test {

class PluginScript : public cadre::Plugin {
public:
    PluginScript(std::string nom, std::string script) : nom_(std::move(nom)), script_(std::move(script)) {}
    std::string nom() const override { return nom_; }
    std::string script_initial() const override { return script_; }

private:
    std::string nom_;
    std::string script_;
};

}  // namespace ivorel::test
