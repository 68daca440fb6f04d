// Fixture trees of the installed gateway package for the skill tests: a
// launcher that answers like the fake gateway tool, and installer modules
// that record the call object they get.
#pragma once

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "support/fake_env.hpp"

namespace qa::skills::test_support {

// A gateway launcher that answers like tests/fixtures/bin/quorvane.
inline std::string fake_launcher() {
    return "#!/usr/bin/python3\nimport sys\nsys.path.insert(0, " + nlohmann::json(std::string(QA_FIXTURES_DIR)).dump() +
           ")\nimport fakelib\nfakelib.answer(\"quorvane\")\n";
}

// An installer module whose install function (export `export_name`) writes
// {call, url} to $QA_INSTALL_RECORD and then runs `body_js`.
inline std::string recording_module(const std::string& export_name, const std::string& body_js) {
    return "import { writeFileSync } from 'node:fs';\n"
           "export async function " +
           export_name +
           "(call) {\n"
           "  writeFileSync(process.env.QA_INSTALL_RECORD, JSON.stringify({call, url: import.meta.url}));\n"
           "  " +
           body_js + "\n}\n";
}

// A package under the sandbox whose command on the PATH (in the sandbox's own
// bin folder, first) is a link to its launcher file `file_name`. Answers the
// package root, with an empty dist folder.
inline std::filesystem::path linked_package(const test::FakeEnvironment& env,
                                            const std::string& file_name = "quorvane.mjs") {
    namespace fs = std::filesystem;
    fs::path root = env.root() / "npm-global" / "lib" / "node_modules" / "quorvane";
    test::write_file(root / file_name, fake_launcher());
    fs::permissions(root / file_name, fs::perms::owner_all);
    fs::create_directories(root / "dist");
    fs::create_symlink(root / file_name, env.bin_dir() / "quorvane");
    return root;
}

}  // namespace qa::skills::test_support
