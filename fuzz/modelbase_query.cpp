// This model's database queried with arbitrary item numbers, options, buffer sizes, printer
// names and printer-data values (the printer's file in the store is part of the input).
//
// Input: database byte, item (16 bits), buffer size choice, integer options (count and
// values), string options (count, then zero-ended texts, a 0xFF byte standing for a null
// entry), printer choice (none, the store's printer, hostile names, or a fuzzed name), then
// the printer's file.
//
// Every answer keeps the size protocol (modelbase_common.h); a hostile printer name gets
// the answer of a name that names no printer, so nothing outside the store is read.
#include <cstdlib>
#include <string>

#include "fuzz_input.h"
#include "modelbase_common.h"
#include "scratch_dir.h"

namespace {

using namespace qxfuzz;

const ScratchDir& Store() {
    static const ScratchDir dir;
    static const bool set = [] {
        fs::create_directory(dir.root() / "store");
        setenv("QX_PRINTER_DATA_DIR", (dir.root() / "store").c_str(), 1);
        // A printer outside the store, that no name may reach.
        WriteFile(dir.root() / "Outside.printer",
                  {'Z', 'e', 'l', 'U', 'I', '_', 'C', 'u', 's', 't', 'o',
                   'm', 'E', 'C', 'P', 'M', 'o', 'd', 'e', '=', '1', '\n'});
        return true;
    }();
    (void)set;
    return dir;
}

const char16_t* const kHostileNames[] = {
    u"../Outside",
    u"..",
    u"store/../../Outside",
    u"..\\Outside",
    u"C:Outside",
    u"/Outside",
    u".hidden",
    u"P\n",
    u"P/",
    u"",
};

void Check(bool ok) { QX_FUZZ_CHECK(ok); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ScratchDir& dir = Store();
    Input in(data, size);
    const DatabaseRange& db = kDatabases[in.Byte() % 6];
    const std::uint32_t item = in.Bit() ? db.first + in.U16() % (db.last - db.first + 1)
                                        : in.U16() | (in.Bit() ? in.U32() << 16 : 0);
    // Below 128: probe, then a buffer of the size given; else a buffer of a fixed size.
    const std::uint8_t sizeChoice = in.Byte();
    const bool sized = sizeChoice < 128;
    const std::uint32_t fixedSize = sizeChoice < 250 ? sizeChoice & 127 : in.U16();

    std::vector<std::int32_t> ints(in.Byte() % 128);
    for (auto& v : ints) v = in.Bit() ? static_cast<std::int8_t>(in.Byte()) : in.U32();
    std::vector<std::string> texts(in.Byte() % 12);
    std::vector<const char*> strs;
    for (auto& t : texts) {
        t = in.Text(40);
        strs.push_back(t == "\xFF" ? nullptr : t.c_str());
    }
    const std::uint8_t printerChoice = in.Byte();
    std::u16string fuzzedName;
    const std::vector<std::uint8_t> printerFile = in.Rest();
    WriteFile(dir.root() / "store" / "P.printer", printerFile);

    QueryContext ctx{};
    ctx.intOptCount = static_cast<std::uint32_t>(ints.size());
    ctx.intOpts = ints.empty() ? nullptr : ints.data();
    ctx.strOptCount = static_cast<std::uint32_t>(strs.size());
    ctx.strOpts = strs.empty() ? nullptr : strs.data();
    const std::size_t hostile = sizeof kHostileNames / sizeof kHostileNames[0];
    const std::size_t k = printerChoice % (hostile + 3);
    if (k < hostile) {
        ctx.printerName = kHostileNames[k];
    } else if (k == hostile) {
        ctx.printerName = u"P";
    } else if (k == hostile + 1) {
        for (std::size_t i = 0; i < printerFile.size() / 2 && i < 5000; ++i)
            fuzzedName.push_back(
                static_cast<char16_t>(printerFile[2 * i] | printerFile[2 * i + 1] << 8));
        ctx.printerName = fuzzedName.c_str();
    }  // else no printer

    auto query = [&](const QueryContext* c) {
        return sized ? AskSized(db.call, item, c, Check) : Ask(db.call, item, c, fixedSize, Check);
    };
    const Reply r = query(&ctx);
    if (k < hostile) {
        QueryContext nobody = ctx;
        nobody.printerName = u"Nobody";
        QX_FUZZ_CHECK(WithoutClock(r) == WithoutClock(query(&nobody)));
    }
    return 0;
}
