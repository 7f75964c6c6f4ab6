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
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz_input.h"
#include "modelbase_common.h"
#include "scratch_dir.h"
#ifdef _WIN32
#include "test_printers.h"
#endif

namespace {

using namespace qxfuzz;

// The store's printer, and the printer out of the store's reach that the hostile names point
// at. On Windows both are printers of the system's spooler, which the test programs that run
// at the same time share: the names there are this program's own.
#ifdef _WIN32
#define QX_PRINTER(name) u"QX Query " name
#else
#define QX_PRINTER(name) u"" name
#endif
const std::u16string kPrinter = QX_PRINTER("P");
const std::u16string kOutside = QX_PRINTER("Outside");

// Gives the store's printer the printer file of an input. The first call makes the store and
// the printer out of its reach: on POSIX a printer file beside the store, that no name may
// reach; on Windows a printer of the spooler, that only its own name opens.
void SetPrinterFile(const std::vector<std::uint8_t>& file) {
#ifdef _WIN32
    static qxtest::TestPrinters printers;
    static const std::string outside = printers.Write(kOutside, "ZelUI_CustomECPMode=1\n");
    const std::string error = outside.empty() ? printers.WriteFile(kPrinter, file) : outside;
    if (!error.empty()) {
        std::fprintf(stderr, "modelbase_query: the spooler's printers: %s\n", error.c_str());
        std::abort();
    }
#else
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
    WriteFile(dir.root() / "store" / "P.printer", file);
#endif
}

const std::u16string kHostileNames[] = {
    u"../" + kOutside, u"..",      u"store/../../" + kOutside, u"..\\" + kOutside, u"C:" + kOutside,
    u"/" + kOutside,   u".hidden", kPrinter + u"\n",           kPrinter + u"/",    u"",
};

void Check(bool ok) { QX_FUZZ_CHECK(ok); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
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
    SetPrinterFile(printerFile);

    QueryContext ctx{};
    ctx.intOptCount = static_cast<std::uint32_t>(ints.size());
    ctx.intOpts = ints.empty() ? nullptr : ints.data();
    ctx.strOptCount = static_cast<std::uint32_t>(strs.size());
    ctx.strOpts = strs.empty() ? nullptr : strs.data();
    const std::size_t hostile = sizeof kHostileNames / sizeof kHostileNames[0];
    const std::size_t k = printerChoice % (hostile + 3);
    if (k < hostile) {
        ctx.printerName = kHostileNames[k].c_str();
    } else if (k == hostile) {
        ctx.printerName = kPrinter.c_str();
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
        nobody.printerName = QX_PRINTER("Nobody");
        QX_FUZZ_CHECK(WithoutClock(r) == WithoutClock(query(&nobody)));
    }
    return 0;
}
