// A caller of the installed print pipeline: looks a paper size up in the names table, writes
// the ink model of plain paper as a printer profile and has the library check it, and has a
// missing profile refused.
#include <qxcore/print.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    const auto code = qxprint::CodeFor(qxprint::ChoiceKind::Paper, "a4");
    const qxprint::NamedChoice* choice =
        code ? qxprint::ChoiceFor(qxprint::ChoiceKind::Paper, *code) : nullptr;
    if (!choice) {
        std::fprintf(stderr, "no paper named a4\n");
        return 1;
    }
    std::printf("paper %s\n", choice->name.c_str());
    if (argc < 2) return 0;

    const std::string dir = argv[1];
    qxprint::Settings settings;
    settings.paper = code;
    qxprint::WriteInkModelProfile(*qxprint::MakePlan(settings), dir + "/plain.icc");
    qxprint::CheckPrinterProfile(dir + "/plain.icc");
    try {
        qxprint::CheckPrinterProfile(dir + "/missing.icc");
        std::fprintf(stderr, "a missing profile was taken\n");
        return 1;
    } catch (const qxprint::Error& e) {
        std::printf("profile checked; %s\n", e.what());
    }
    return 0;
}
