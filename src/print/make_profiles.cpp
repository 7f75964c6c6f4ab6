// qx-ink-profiles DIR NAME...: writes the ink model of every media the database offers as an
// ICC output profile into DIR, one file a model, and checks that the files are those NAMEs (the
// build's list of what it installs).
#include <cstdio>
#include <set>
#include <string>

#include "qxcore/print.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: qx-ink-profiles DIR NAME...\n");
        return 2;
    }
    const std::set<std::string> expected(argv + 2, argv + argc);
    std::set<std::string> written;
    try {
        for (const qxprint::NamedChoice& media : qxprint::Choices(qxprint::ChoiceKind::Media)) {
            qxprint::Settings settings;
            settings.media = media.code;
            const auto plan = qxprint::MakePlan(settings);
            const std::string name = qxprint::InkModelProfileName(*plan);
            if (!written.insert(name).second) continue;
            qxprint::WriteInkModelProfile(*plan, std::string(argv[1]) + "/" + name);
        }
    } catch (const qxprint::Error& e) {
        std::fprintf(stderr, "qx-ink-profiles: %s\n", e.what());
        return 1;
    }
    if (written != expected) {
        std::fprintf(stderr, "qx-ink-profiles: the models' profiles are not the build's list:");
        for (const std::string& name : written) std::fprintf(stderr, " %s", name.c_str());
        std::fprintf(stderr, "\n");
        return 1;
    }
    return 0;
}
