// A caller of the installed print pipeline: looks a paper size up in the names table.
#include <qxcore/print.h>

#include <cstdio>

int main() {
    const auto code = qxprint::CodeFor(qxprint::ChoiceKind::Paper, "a4");
    const qxprint::NamedChoice* choice =
        code ? qxprint::ChoiceFor(qxprint::ChoiceKind::Paper, *code) : nullptr;
    if (!choice) {
        std::fprintf(stderr, "no paper named a4\n");
        return 1;
    }
    std::printf("paper %s\n", choice->name.c_str());
    return 0;
}
